import QtQuick
import QtQuick.Layouts
import Velmora

// A titled card of the settings window: an icon and an upper-case title over a
// tinted, outlined card holding the caller's content, and at the card's foot a
// warning line in orange when needsAttention is set and warningText is given.
//   SettingsSection {
//       title: "Permissions"; icon: "lock.shield"; verticalPadding: 12
//       needsAttention: !granted; warningText: granted ? null : "…"
//       SettingsRow { label: "Microphone"; Text { text: "Granted" } }
//   }
// The section spans the width it is given; its content lays out in a column.
ColumnLayout {
    id: section

    property string title
    property string icon
    property bool needsAttention: false
    // A string, or null for none.
    property var warningText: null
    property real verticalPadding: 12
    default property alias content: body.data

    readonly property bool showsWarning: needsAttention && warningText !== null && warningText !== undefined

    Layout.fillWidth: true
    spacing: 10

    RowLayout {
        spacing: 6

        Item {
            implicitWidth: 16
            implicitHeight: 13
            SymbolIcon {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -1
                symbol: section.icon
                pointSize: 13
                color: AppPalette.secondaryText
            }
        }
        Text {
            objectName: "sectionTitle"
            text: section.title.toUpperCase()
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.DemiBold
            font.letterSpacing: 0.5
            color: AppPalette.secondaryText
        }
    }

    Rectangle {
        objectName: "sectionCard"
        Layout.fillWidth: true
        implicitHeight: column.implicitHeight + 2 * section.verticalPadding
        radius: 8
        color: Qt.rgba(SystemColors.label.r, SystemColors.label.g, SystemColors.label.b, 0.03)
        border.width: 1
        border.color: Qt.rgba(SystemColors.label.r, SystemColors.label.g, SystemColors.label.b, 0.06)

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.topMargin: section.verticalPadding
            anchors.bottomMargin: section.verticalPadding
            spacing: 8

            ColumnLayout {
                id: body
                Layout.fillWidth: true
                spacing: 8
            }

            RowLayout {
                objectName: "sectionWarning"
                visible: section.showsWarning
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: 6

                SymbolIcon {
                    symbol: "exclamationmark.circle"
                    pointSize: 12
                    color: SystemColors.orange
                }
                Text {
                    Layout.fillWidth: true
                    text: section.showsWarning ? section.warningText : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: SystemColors.orange
                }
            }
        }
    }
}
