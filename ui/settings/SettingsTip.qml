import QtQuick
import QtQuick.Layouts
import Velmora

// A tip line of the settings window: the bulb, then the text, the disc's
// centre 3 points above the text's first baseline.
Item {
    id: tip

    property string text
    // Moves the bulb up by this much more.
    property real iconRaise: 0

    Layout.fillWidth: true
    Layout.topMargin: 4
    implicitWidth: 18 + 6 + label.implicitWidth
    implicitHeight: Math.max(label.y + label.height, icon.y + icon.height) - Math.min(0, icon.y)

    SettingsTipIcon {
        id: icon
        x: 0
        y: label.y + label.baselineOffset - 3 - height / 2 - tip.iconRaise
    }

    Text {
        id: label
        objectName: "tipText"
        x: 24
        y: Math.max(0, 9 + 3 + tip.iconRaise - baselineOffset)
        width: tip.width - 24
        text: tip.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: AppPalette.secondaryText
    }
}
