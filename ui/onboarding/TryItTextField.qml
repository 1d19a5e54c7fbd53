import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora

// The onboarding's practice field. It has no dictation of its own: the engine
// pastes the transcript into whatever field has the focus, and this one takes
// the focus as soon as it is shown.
ColumnLayout {
    id: tryIt

    // The push-to-talk key's display name.
    required property string hotkey
    readonly property alias text: field.text
    readonly property bool isFocused: field.activeFocus

    spacing: 6

    Text {
        Layout.topMargin: 4
        text: "TRY IT NOW"
        font.pixelSize: 10
        font.weight: Font.DemiBold
        font.letterSpacing: 0.5
        color: AppPalette.secondaryText
    }

    TextField {
        id: field
        objectName: "tryItField"
        Layout.fillWidth: true
        padding: 12
        font.pixelSize: 13
        color: SystemColors.label
        placeholderText: tryIt.isFocused ? "Hold " + tryIt.hotkey + " to talk"
                                         : "Click here and hold " + tryIt.hotkey + " to talk"
        placeholderTextColor: AppPalette.tertiaryText
        selectByMouse: true
        background: Rectangle {
            objectName: "tryItFieldBackground"
            radius: 8
            color: Qt.rgba(SystemColors.label.r, SystemColors.label.g, SystemColors.label.b, 0.03)
            border.width: 1
            border.color: Qt.rgba(SystemColors.label.r, SystemColors.label.g, SystemColors.label.b,
                                  tryIt.isFocused ? 0.3 : 0.1)
        }
        Component.onCompleted: forceActiveFocus()
    }
}
