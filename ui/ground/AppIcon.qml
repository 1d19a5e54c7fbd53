import QtQuick
import Velmora

// Velmora's own mark, sharp at any size: the sign-in header, the About tab and
// the menu header show it; the desktop entry and the tray use the same file.
Item {
    implicitWidth: 80
    implicitHeight: 80

    Image {
        anchors.fill: parent
        source: AppIconFile.url
        sourceSize: Qt.size(width, height)
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
}
