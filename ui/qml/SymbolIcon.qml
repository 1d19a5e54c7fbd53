import QtQuick
import QtQuick.Controls.impl as ControlsImpl
import Velmora

// A system symbol by name ("exclamationmark.triangle.fill"), drawn in one
// colour at the size it would have in a font of pointSize.
ControlsImpl.IconImage {
    required property string symbol
    property real pointSize: 13

    name: SystemSymbols.themeName(symbol)
    source: SystemSymbols.source(symbol)
    sourceSize.height: Math.round(pointSize * 1.1)
    fillMode: Image.PreserveAspectFit
}
