import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The About tab: Velmora's mark, name, tagline and version, and its own
// version check, run each time the tab is shown and on "Check for Updates".
// Once a check has found an update it offers "Download Update", shows the new
// version beside the running one and the days until the update is required.
Item {
    id: tab

    // This window's own check; the client and update state behind it are the application's.
    property AboutTabController controller: AboutTabController {}
    // Whether the tab is the one shown: each time it becomes so, it checks.
    property bool shown: true

    onShownChanged: {
        if (shown)
            controller.checkForUpdates()
    }
    Component.onCompleted: {
        if (shown)
            controller.checkForUpdates()
    }

    readonly property bool showsBadge: controller.updateAvailable && controller.hasLatestVersion
    readonly property bool showsDayCount: controller.updateAvailable && controller.daysUntilForce !== undefined

    component PointingHand: HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    ColumnLayout {
        objectName: "aboutStack"
        anchors.centerIn: parent
        spacing: 14

        AppIcon {
            objectName: "appIcon"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 80
            Layout.preferredHeight: 80
        }

        Text {
            objectName: "productName"
            Layout.alignment: Qt.AlignHCenter
            text: "Velmora"
            color: SystemColors.label
            font.pixelSize: 22
            font.bold: true
        }

        Text {
            objectName: "tagline"
            Layout.alignment: Qt.AlignHCenter
            text: "AI voice keyboard"
            color: AppPalette.secondaryText
            font.pixelSize: 11
        }

        Rectangle {
            objectName: "versionRow"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: versionRow.implicitWidth + 20
            implicitHeight: versionRow.implicitHeight + 6
            radius: 4
            color: Qt.rgba(SystemColors.secondaryLabel.r, SystemColors.secondaryLabel.g,
                           SystemColors.secondaryLabel.b, 0.08)

            RowLayout {
                id: versionRow
                anchors.centerIn: parent
                spacing: 6

                Text {
                    objectName: "versionText"
                    text: "v" + tab.controller.appVersion
                    textFormat: Text.PlainText
                    color: AppPalette.tertiaryText
                    font.pixelSize: 10
                }

                Rectangle {
                    objectName: "latestVersionBadge"
                    visible: tab.showsBadge
                    implicitWidth: badgeText.implicitWidth + 12
                    implicitHeight: badgeText.implicitHeight + 4
                    radius: 4
                    color: SystemColors.accent

                    Text {
                        id: badgeText
                        objectName: "latestVersionText"
                        anchors.centerIn: parent
                        text: "\u2192 v" + tab.controller.latestVersion
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: 10
                        font.bold: true
                    }
                }
            }
        }

        Text {
            objectName: "dayCount"
            Layout.alignment: Qt.AlignHCenter
            visible: tab.showsDayCount
            text: {
                const days = tab.controller.daysUntilForce
                return "Update required in " + days + " day" + (days === 1 ? "" : "s")
            }
            textFormat: Text.PlainText
            color: Qt.rgba(217 / 255, 119 / 255, 6 / 255, 1)
            font.pixelSize: 12
            font.weight: Font.Medium
        }

        AbstractButton {
            objectName: "downloadUpdateButton"
            Layout.alignment: Qt.AlignHCenter
            visible: tab.controller.updateAvailable
            leftPadding: 16
            rightPadding: 16
            topPadding: 8
            bottomPadding: 8
            background: Rectangle {
                radius: 6
                color: SystemColors.accent
            }
            contentItem: RowLayout {
                spacing: 6
                SymbolIcon {
                    symbol: "arrow.down.circle.fill"
                    pointSize: 13
                    color: "white"
                }
                Text {
                    text: "Download Update"
                    color: "white"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
            }
            onClicked: WebPages.open(tab.controller.updateUrl)

            PointingHand {}
        }

        AbstractButton {
            objectName: "checkForUpdatesButton"
            Layout.alignment: Qt.AlignHCenter
            visible: !tab.controller.updateAvailable
            enabled: !tab.controller.isCheckingUpdate
            background: null
            contentItem: RowLayout {
                spacing: 6
                Item {
                    visible: tab.controller.isCheckingUpdate
                    implicitWidth: 11
                    implicitHeight: 11
                    BusyIndicator {
                        objectName: "checkingIndicator"
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        scale: 0.7
                        running: tab.controller.isCheckingUpdate
                    }
                }
                SymbolIcon {
                    visible: !tab.controller.isCheckingUpdate
                    symbol: "arrow.triangle.2.circlepath"
                    pointSize: 11
                    color: AppPalette.secondaryText
                }
                Text {
                    objectName: "checkForUpdatesText"
                    text: tab.controller.isCheckingUpdate ? "Checking..." : "Check for Updates"
                    color: AppPalette.secondaryText
                    font.pixelSize: 11
                }
            }
            onClicked: tab.controller.checkForUpdates()

            PointingHand {}
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillHeight: true
        }

        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 0

            Text {
                objectName: "websiteLink"
                text: tab.controller.websiteHost
                textFormat: Text.PlainText
                color: SystemColors.blue
                font.pixelSize: 10

                TapHandler {
                    onTapped: WebPages.open(tab.controller.websiteUrl)
                }
                PointingHand {}
            }
        }
    }
}
