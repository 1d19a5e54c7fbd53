import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The small "Update Available" window's content: the version on offer, the
// days until it is required, "Remind me tomorrow" and "Download Now".
// Everything shown is given when it is made.
Item {
    id: banner

    required property string latestVersion
    required property int daysLeft
    required property string updateUrl

    // "Remind me tomorrow".
    signal snooze()
    // After "Download Now", whether or not the address could be opened.
    signal dismiss()

    implicitWidth: 360
    implicitHeight: content.implicitHeight

    ColumnLayout {
        id: content
        anchors.centerIn: parent
        width: 360
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 20
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            spacing: 10

            SymbolIcon {
                objectName: "updateSymbol"
                symbol: "arrow.down.circle.fill"
                pointSize: 24
                color: SystemColors.accent
            }

            ColumnLayout {
                spacing: 2

                Text {
                    objectName: "titleText"
                    text: "Velmora v" + banner.latestVersion + " is available"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: SystemColors.label
                }

                Text {
                    objectName: "daysText"
                    text: "Update required in " + banner.daysLeft + " day" + (banner.daysLeft === 1 ? "" : "s") + "."
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: AppPalette.secondaryText
                }
            }

            Item {
                Layout.fillWidth: true
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 20
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            spacing: 12

            Item {
                Layout.fillWidth: true
            }

            AbstractButton {
                objectName: "remindButton"
                contentItem: Text {
                    text: "Remind me tomorrow"
                    font.pixelSize: 12
                    color: AppPalette.secondaryText
                }
                onClicked: banner.snooze()
            }

            AbstractButton {
                objectName: "downloadButton"
                leftPadding: 14
                rightPadding: 14
                topPadding: 6
                bottomPadding: 6
                contentItem: Text {
                    text: "Download Now"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: "white"
                }
                background: Rectangle {
                    radius: 6
                    color: SystemColors.accent
                }
                onClicked: {
                    WebPages.open(banner.updateUrl)
                    banner.dismiss()
                }
            }
        }
    }
}
