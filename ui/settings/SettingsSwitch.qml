import QtQuick
import QtQuick.Controls
import Velmora

// The small on/off switch of the settings window, filled with `tint` when on.
Switch {
    id: control

    property color tint: SystemColors.accent

    padding: 0
    spacing: 0
    implicitWidth: implicitIndicatorWidth
    implicitHeight: implicitIndicatorHeight
    indicator: Rectangle {
        implicitWidth: 26
        implicitHeight: 15
        x: control.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        radius: height / 2
        color: control.checked ? control.tint
                               : Qt.rgba(SystemColors.label.r, SystemColors.label.g, SystemColors.label.b, 0.12)

        Rectangle {
            x: control.checked ? parent.width - width - 1 : 1
            anchors.verticalCenter: parent.verticalCenter
            width: parent.height - 2
            height: width
            radius: width / 2
            color: "white"
            border.width: 0.5
            border.color: Qt.rgba(0, 0, 0, 0.15)
        }
    }
    contentItem: Item {}
}
