import QtQuick
import QtQuick.Controls.impl as ControlsImpl
import Velmora

// A system symbol by name ("exclamationmark.triangle.fill"), drawn at the size
// it would have in a font of pointSize, in `color`. A two-layer symbol
// ("lock.circle.fill") given a secondaryColor draws its glyph in `color` over
// the rest in secondaryColor.
Item {
    id: icon

    required property string symbol
    property real pointSize: 13
    property color color: SystemColors.label
    property color secondaryColor: "transparent"
    readonly property int status: base.status

    readonly property url primaryLayer: SystemSymbols.primaryLayer(symbol)
    readonly property bool layered: secondaryColor.a > 0 && primaryLayer.toString() !== ""

    implicitWidth: base.implicitWidth
    implicitHeight: base.implicitHeight

    ControlsImpl.IconImage {
        id: base
        anchors.fill: parent
        name: icon.layered ? "" : SystemSymbols.themeName(icon.symbol)
        source: icon.layered ? SystemSymbols.secondaryLayer(icon.symbol) : SystemSymbols.source(icon.symbol)
        sourceSize.height: Math.round(icon.pointSize * 1.1)
        fillMode: Image.PreserveAspectFit
        color: icon.layered ? icon.secondaryColor : icon.color
    }

    ControlsImpl.IconImage {
        anchors.fill: parent
        visible: icon.layered
        source: icon.layered ? icon.primaryLayer : ""
        sourceSize.height: base.sourceSize.height
        fillMode: Image.PreserveAspectFit
        color: icon.color
    }
}
