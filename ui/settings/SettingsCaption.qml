import QtQuick
import QtQuick.Layouts
import Velmora

// A caption under a settings row: small, secondary, wrapped plain text.
Text {
    Layout.fillWidth: true
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font.pixelSize: 11
    color: AppPalette.secondaryText
}
