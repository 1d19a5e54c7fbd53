import QtQuick
import QtQuick.Controls
import Velmora

// A provider's button: its mark and label, or a spinner and "Signing in..."
// while that provider's sign-in runs. Disabled while any sign-in runs.
AbstractButton {
    id: button

    // "google" or "github".
    required property string provider
    required property string label
    // The sign-in view's state, passed down.
    property string loadingProvider
    property bool isLoading
    // The provider's mark, 18 x 18.
    property Component iconView

    readonly property bool showsProgress: loadingProvider === provider

    enabled: !isLoading
    implicitWidth: content.implicitWidth + 24
    implicitHeight: 40

    // A disabled or pressed plain button dims its mark and text; the spinner stays clear.
    readonly property real labelOpacity: !enabled ? 0.5 : pressed ? 0.7 : 1

    contentItem: Item {
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 10

            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18

                BusyIndicator {
                    objectName: button.objectName + "Spinner"
                    anchors.fill: parent
                    padding: 0
                    palette.dark: SystemColors.label
                    visible: button.showsProgress
                    running: button.showsProgress
                }

                Loader {
                    objectName: button.objectName + "Icon"
                    anchors.fill: parent
                    active: !button.showsProgress
                    visible: active
                    opacity: button.labelOpacity
                    sourceComponent: button.iconView
                }
            }

            Text {
                objectName: button.objectName + "Label"
                anchors.verticalCenter: parent.verticalCenter
                text: button.showsProgress ? "Signing in..." : button.label
                color: SystemColors.label
                opacity: 0.8 * button.labelOpacity
                font.pixelSize: 14
                font.weight: Font.Medium
            }
        }
    }

    background: Item {
        // A faint shadow one point below.
        Rectangle {
            y: 1
            width: parent.width
            height: parent.height
            radius: 8
            color: Qt.rgba(0, 0, 0, 0.04)
        }

        Rectangle {
            objectName: button.objectName + "Background"
            anchors.fill: parent
            radius: 8
            color: SystemColors.controlBackground
            border.width: 1
            border.color: SystemColors.separator
        }
    }
}
