import QtQuick
import Velmora

// The light bulb before a tip: the lamp symbol on an amber disc.
Item {
    implicitWidth: 18
    implicitHeight: 18

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: AppPalette.amber
    }

    SymbolIcon {
        anchors.centerIn: parent
        symbol: "lightbulb.max"
        pointSize: 11
        color: AppPalette.navy
    }
}
