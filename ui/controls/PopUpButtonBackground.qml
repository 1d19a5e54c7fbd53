import QtQuick
import Velmora

// The face of a pop-up button: the control's colour in a hairline frame over
// its shadow, black at 0.06, one point down.
Item {
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 1
        anchors.bottomMargin: -1
        radius: 5
        color: Qt.rgba(0, 0, 0, 0.06)
    }
    Rectangle {
        anchors.fill: parent
        radius: 5
        color: SystemColors.controlBackground
        border.color: SystemColors.separator
        border.width: 0.5
    }
}
