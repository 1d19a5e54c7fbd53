import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The settings window's content: Account, General, Speech and About tabs,
// always opening on Account. The two permission flags are read when the view
// is made and again whenever one of Velmora's windows becomes active; the
// view runs no timer of its own.
Item {
    id: view
    objectName: "settingsView"

    // Given by the application: the shared engine and settings.
    property QtObject engine: null
    property QtObject settings: AppSettings
    readonly property QtObject authState: AuthState

    property bool hotkeyAccessGranted: PermissionChecks.keyboardAccessGranted()
    property bool microphoneGranted: false
    property bool showSignOutConfirmation: false

    readonly property string generalTitle: hotkeyAccessGranted && microphoneGranted ? "General" : "General \u26A0\uFE0F"
    property int currentTab: 0

    function refreshPermissionStatus() {
        hotkeyAccessGranted = PermissionChecks.keyboardAccessGranted()
        microphoneGranted = PermissionChecks.microphoneGranted()
    }

    implicitWidth: 560
    implicitHeight: 420

    // A tab's label: its symbol and title, filled with the accent while chosen.
    component SettingsTabButton: AbstractButton {
        id: tabButton
        required property int index
        required property string symbol
        readonly property bool selected: view.currentTab === index
        readonly property string warningSign: "\u26A0\uFE0F"

        leftPadding: 10
        rightPadding: 10
        topPadding: 3
        bottomPadding: 3
        onClicked: view.currentTab = index

        background: Rectangle {
            radius: 4
            color: tabButton.selected ? SystemColors.accent : "transparent"
        }
        contentItem: Row {
            spacing: 5
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: tabButton.symbol
                pointSize: 12
                color: tabButton.selected ? "white" : SystemColors.label
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: tabButton.text.replace(tabButton.warningSign, "")
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: tabButton.selected ? "white" : SystemColors.label
            }
            // The warning sign in colour: the text font has only its outline.
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: tabButton.text.includes(tabButton.warningSign)
                text: tabButton.warningSign
                textFormat: Text.PlainText
                font.family: "Noto Color Emoji"
                font.pixelSize: 11
            }
        }
    }

    Component.onCompleted: refreshPermissionStatus()

    Connections {
        target: PermissionChecks
        function onWindowActivated() {
            view.refreshPermissionStatus()
        }
    }

    Item {
        id: tabView
        anchors.fill: parent
        anchors.margins: 16

        // The box the tabs' content sits in; the tab buttons straddle its top edge.
        Rectangle {
            objectName: "tabBox"
            anchors.fill: parent
            anchors.topMargin: tabBar.height / 2
            radius: 6
            color: Qt.rgba(SystemColors.label.r, SystemColors.label.g, SystemColors.label.b, 0.025)
            border.width: 1
            border.color: AppPalette.hairline
        }

        Rectangle {
            id: tabBar
            anchors.top: parent.top
            anchors.horizontalCenter: parent.horizontalCenter
            width: tabRow.width + 4
            height: tabRow.height + 4
            radius: 6
            color: SystemColors.controlBackground
            border.width: 1
            border.color: AppPalette.hairline

            Row {
                id: tabRow
                anchors.centerIn: parent
                spacing: 2

                SettingsTabButton {
                    objectName: "accountTabButton"
                    index: 0
                    text: "Account"
                    symbol: "person.circle"
                }
                SettingsTabButton {
                    objectName: "generalTabButton"
                    index: 1
                    text: view.generalTitle
                    symbol: "gearshape"
                }
                SettingsTabButton {
                    objectName: "speechTabButton"
                    index: 2
                    text: "Speech"
                    symbol: "waveform"
                }
                SettingsTabButton {
                    objectName: "aboutTabButton"
                    index: 3
                    text: "About"
                    symbol: "info.circle"
                }
            }
        }

        StackLayout {
            id: tabs
            anchors.fill: parent
            anchors.topMargin: tabBar.height + 6
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            anchors.bottomMargin: 4
            currentIndex: view.currentTab

            SettingsAccountTab {
                objectName: "accountTab"
                view: view
            }
            SettingsGeneralTab {
                objectName: "generalTab"
                view: view
            }
            SettingsSpeechTab {
                objectName: "speechTab"
                view: view
            }
            AboutTab {
                objectName: "aboutTab"
                shown: view.currentTab === 3
            }
        }
    }
}
