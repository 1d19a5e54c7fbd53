import QtQuick
import QtQuick.Layouts
import Velmora

// A settings line: the label on the left, the caller's control on the right.
//   SettingsRow { label: "Launch at login"; Switch { … } }
RowLayout {
    id: row

    property string label
    default property alias content: control.data

    Layout.fillWidth: true
    spacing: 8

    Text {
        objectName: "rowLabel"
        text: row.label
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: SystemColors.label
    }
    Item {
        Layout.fillWidth: true
    }
    RowLayout {
        id: control
        spacing: 8
    }
}
