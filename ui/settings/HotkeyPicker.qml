import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora

// The push-to-talk key chooser: a 150-point button naming the chosen key that
// opens a popover list of the four keys, the chosen one checkmarked. Like the
// language picker it shows `selection` (a raw value) and reports a pick:
//   HotkeyPicker {
//       selection: AppSettings.selectedHotkeyRawValue
//       onPicked: raw => AppSettings.selectedHotkeyRawValue = raw
//   }
// A key the keyboard cannot press says so under its name, in the list and,
// while it is the chosen one, on the button.
AbstractButton {
    id: picker

    property string selection
    property bool isOpen: false
    readonly property alias popover: popover

    signal picked(string rawValue)

    function select(rawValue) {
        picked(rawValue)
        isOpen = false
    }

    objectName: "hotkeyPicker"
    implicitWidth: 150
    implicitHeight: label.implicitHeight
    padding: 0
    focusPolicy: Qt.StrongFocus
    onClicked: isOpen = !isOpen

    background: PopUpButtonBackground {}

    contentItem: RowLayout {
        id: label
        spacing: 8

        ColumnLayout {
            Layout.leftMargin: 8
            Layout.topMargin: 5
            Layout.bottomMargin: 5
            Layout.fillWidth: true
            spacing: 1

            Text {
                objectName: "hotkeyName"
                Layout.fillWidth: true
                text: HotkeyOptions.displayName(picker.selection)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: SystemColors.label
            }
            // The chosen key cannot start a recording on this keyboard.
            Text {
                objectName: "selectionUnavailable"
                Layout.fillWidth: true
                visible: HotkeyOptions.unavailable.includes(picker.selection)
                text: HotkeyOptions.unavailableCaption
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 10
                color: SystemColors.orange
            }
        }
        SymbolIcon {
            Layout.rightMargin: 8
            symbol: "chevron.up.chevron.down"
            pointSize: 10
            color: AppPalette.secondaryText
        }
    }

    AnchoredPopover {
        id: popover
        objectName: "hotkeyPopover"
        anchor: picker
        open: picker.isOpen
        contentWidth: 170
        contentHeight: options.implicitHeight
        content: optionList
        onDismissed: picker.isOpen = false
    }

    // The list itself, measured here so the popover knows its height before it opens.
    OptionList {
        id: options
        visible: false
        measuring: true
    }

    Component {
        id: optionList
        OptionList {
            focus: true
            Keys.onEscapePressed: picker.isOpen = false
        }
    }

    component OptionList: Column {
        property bool measuring: false

        width: 170
        topPadding: 3
        bottomPadding: 3
        leftPadding: 4
        rightPadding: 4

        Repeater {
            model: HotkeyOptions.all

            AbstractButton {
                id: row

                required property var modelData
                readonly property bool isSelected: modelData.rawValue === picker.selection
                readonly property bool isUnavailable: HotkeyOptions.unavailable.includes(modelData.rawValue)

                objectName: measuring ? "" : "hotkeyOption_" + modelData.rawValue
                width: 170 - 8
                padding: 0
                focusPolicy: Qt.NoFocus
                onClicked: picker.select(modelData.rawValue)

                background: Rectangle {
                    radius: 4
                    color: row.isSelected ? Qt.rgba(SystemColors.label.r, SystemColors.label.g,
                                                    SystemColors.label.b, 0.1) : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 7

                    ColumnLayout {
                        Layout.leftMargin: 8
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        Layout.fillWidth: true
                        spacing: 1

                        Text {
                            text: row.modelData.displayName
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: SystemColors.label
                        }
                        Text {
                            objectName: "unavailableCaption"
                            Layout.fillWidth: true
                            visible: row.isUnavailable
                            text: HotkeyOptions.unavailableCaption
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 10
                            color: AppPalette.secondaryText
                        }
                    }
                    SymbolIcon {
                        objectName: "checkmark"
                        Layout.rightMargin: 8
                        Layout.alignment: Qt.AlignVCenter
                        visible: row.isSelected
                        symbol: "checkmark"
                        pointSize: 10
                        color: SystemColors.label
                    }
                }
            }
        }
    }
}
