import QtQuick
import QtQuick.Controls
import Velmora

// The "Permissions Required" window's content: which permission is missing and
// what to do. Its two buttons only call back to the window's creator, every
// time they are clicked. The flags are those of the moment the window was made.
// The 352-point-wide content is centred in whatever size the view is given.
Item {
    id: view

    property bool micGranted: false
    property bool accessibilityGranted: false

    // The creator's actions: `onOpenSettings: ...`, `onDismiss: ...`.
    signal openSettings
    signal dismiss

    // The microphone is tested first: with both granted, the keyboard row applies.
    readonly property string title: micGranted ? "Accessibility access needed"
                                               : accessibilityGranted ? "Microphone access needed"
                                                                      : "Permissions required"
    readonly property string message: micGranted
        ? "Velmora needs Accessibility access to type transcribed text into other apps. Please enable it in System Settings."
        : accessibilityGranted
          ? "Velmora needs Microphone access to capture your voice for transcription. Please enable it in System Settings."
          : "Velmora needs Microphone and Accessibility permissions to capture your voice and type into other apps. Please enable them in System Settings."
    // No settings pane grants keyboard access (the session does, and the message
    // says so): the settings button is offered only where the desktop's sound
    // settings can bring the microphone back.
    readonly property bool offersSettings: !micGranted && SettingsPanes.canOpen(SettingsPanes.Microphone)

    readonly property real margin: 28

    implicitWidth: 352
    implicitHeight: stack.implicitHeight + 2 * margin

    Rectangle {
        anchors.fill: parent
        color: SystemColors.windowBackground
    }

    Column {
        id: stack

        anchors.centerIn: parent
        width: 352 - 2 * view.margin
        spacing: 14

        SymbolIcon {
            objectName: "lockIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "lock.circle.fill"
            pointSize: 36
            color: AppPalette.navyOrSlate
            secondaryColor: AppPalette.amber
        }

        Column {
            width: parent.width
            spacing: 8

            Text {
                objectName: "title"
                width: parent.width
                text: LinuxWording.text(view.title)
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: SystemColors.label
                font.pixelSize: 16
                font.weight: Font.DemiBold
            }

            Text {
                objectName: "message"
                width: parent.width
                text: LinuxWording.text(view.message)
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: SystemColors.secondaryLabel
                font.pixelSize: 13
            }
        }

        Column {
            width: parent.width
            spacing: 10

            Item {
                width: 1
                height: 2
            }

            AbstractButton {
                objectName: "openSettings"
                width: parent.width
                visible: view.offersSettings
                implicitHeight: openLabel.implicitHeight + 18
                onClicked: view.openSettings()

                contentItem: Text {
                    id: openLabel
                    text: "Open Settings"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: "white"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }

                background: Rectangle {
                    objectName: "openSettingsBackground"
                    radius: 8
                    color: AppPalette.navyOrSlate
                }
            }

            AbstractButton {
                objectName: "dismiss"
                anchors.horizontalCenter: parent.horizontalCenter
                onClicked: view.dismiss()

                contentItem: Text {
                    text: "Dismiss"
                    color: SystemColors.secondaryLabel
                    font.pixelSize: 13
                }
            }
        }
    }
}
