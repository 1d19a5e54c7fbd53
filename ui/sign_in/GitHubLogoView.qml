import QtQuick
import QtQuick.Controls.impl as ControlsImpl
import Velmora

// GitHub's mark as an image of our own, one colour: the label colour, so it
// stays visible on a dark desktop.
Item {
    implicitWidth: 18
    implicitHeight: 18

    ControlsImpl.IconImage {
        anchors.fill: parent
        source: "qrc:/qt-project.org/imports/Velmora/icons/GitHubLogo.svg"
        sourceSize: Qt.size(width, height)
        fillMode: Image.PreserveAspectFit
        color: SystemColors.label
    }
}
