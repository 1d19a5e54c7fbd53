import QtQuick
import Velmora

// The signed-in user's picture in a circle of `size`, from the URL cache or
// downloaded once; while there is none, a tinted circle with `fallbackLetter`.
Item {
    id: avatar

    // The picture's address; "" when the account has none.
    property string urlString: ""
    property string fallbackLetter: ""
    property real size: 28

    readonly property bool hasImage: picture.hasImage

    implicitWidth: size
    implicitHeight: size

    Item {
        anchors.centerIn: parent
        width: avatar.size
        height: avatar.size
        visible: !picture.hasImage

        Rectangle {
            id: circle
            objectName: "avatarPlaceholder"
            anchors.fill: parent
            radius: width / 2
            color: Qt.rgba(SystemColors.accent.r, SystemColors.accent.g, SystemColors.accent.b, 0.15)
        }

        // In the accent, as far as the circle's tint of the same accent lets
        // it be read; else nearer the label colour, as legible as a label.
        Text {
            objectName: "avatarLetter"
            anchors.centerIn: parent
            text: avatar.fallbackLetter
            textFormat: Text.PlainText
            font.pixelSize: avatar.size * 0.43
            font.weight: Font.DemiBold
            color: SystemColors.legibleOn(SystemColors.accent, Qt.tint(SystemColors.windowBackground, circle.color))
        }
    }

    AvatarPicture {
        id: picture
        objectName: "avatarPicture"
        anchors.centerIn: parent
        width: avatar.size
        height: avatar.size
        source: avatar.urlString
        // An appearance is the view becoming visible or its window being
        // shown (the menu's window is kept and only shown and hidden).
        shown: avatar.visible && avatar.Window.visibility !== Window.Hidden
        visible: hasImage
    }
}
