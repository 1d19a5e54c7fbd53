import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The General tab: the push-to-talk key, the state of the two permissions
// with the way to each, and starting at login.
SettingsTabFrame {
    id: tab

    required property Item view
    readonly property QtObject settings: view.settings
    readonly property bool keyboardGranted: view.hotkeyAccessGranted
    readonly property bool microphoneGranted: view.microphoneGranted

    // The green mark of a granted permission.
    component GrantedMark: Row {
        property alias word: wordText.text
        spacing: 3
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "checkmark.circle.fill"
            pointSize: 11
            color: AppPalette.green
        }
        Text {
            id: wordText
            anchors.verticalCenter: parent.verticalCenter
            font.pixelSize: 11
            color: AppPalette.green
        }
    }

    // A standard button at the small control size.
    component SmallButton: Button {
        id: button
        implicitHeight: 20
        leftPadding: 8
        rightPadding: 8
        topPadding: 0
        bottomPadding: 0
        font.pixelSize: 11
        contentItem: Text {
            text: button.text
            font: button.font
            color: SystemColors.label
            opacity: button.enabled ? 1 : 0.4
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 4
            color: button.down ? Qt.darker(SystemColors.controlBackground, 1.1) : SystemColors.controlBackground
            border.width: 0.5
            border.color: SystemColors.separator
        }
    }

    // A permission's line: its name at the left, its state and actions at
    // the right end, anchored to the line's width, which follows the column.
    // Not a row layout: the mark and the buttons come and go with the
    // permission, also while the tab is hidden, and a row layout placed such a
    // newcomer only at its own next change of size, so that at the tab's
    // first showing the mark could stay at the left, over the name.
    component PermissionRow: Item {
        property alias name: nameText.text
        default property alias trailing: trailingItems.data

        Layout.fillWidth: true
        implicitHeight: Math.max(nameText.implicitHeight, trailingItems.implicitHeight)

        Text {
            id: nameText
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: SystemColors.label
        }
        Row {
            id: trailingItems
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 5
        }
    }

    component RefreshButton: AbstractButton {
        implicitWidth: 18
        implicitHeight: 18
        ToolTip.text: "Refresh status"
        ToolTip.visible: hovered
        ToolTip.delay: 500
        contentItem: SymbolIcon {
            symbol: "arrow.clockwise"
            pointSize: 11
            color: AppPalette.secondaryText
        }
    }

    SettingsSection {
        objectName: "pushToTalkSection"
        title: "Push-to-Talk"
        icon: "keyboard"
        verticalPadding: 12

        RowLayout {
            Layout.fillWidth: true

            Text {
                text: "Hotkey"
                font.pixelSize: 12
                font.weight: Font.Medium
                color: SystemColors.label
            }
            Item {
                Layout.fillWidth: true
            }
            HotkeyPicker {
                selection: tab.settings.selectedHotkeyRawValue
                onPicked: rawValue => tab.settings.selectedHotkeyRawValue = rawValue
            }
        }
        SettingsCaption {
            text: "Hold to record, release to transcribe into the active app."
        }
        SettingsTip {
            objectName: "lockTip"
            text: "Press SPACE while holding the hotkey to lock listening mode. Press SPACE or the hotkey again to finish."
        }
    }

    SettingsSection {
        objectName: "permissionsSection"
        title: "Permissions"
        icon: "lock.shield"
        verticalPadding: 12
        needsAttention: !(tab.keyboardGranted && tab.microphoneGranted)
        warningText: !tab.keyboardGranted && !tab.microphoneGranted
                     ? "Velmora needs both permissions to work."
                     : !tab.keyboardGranted
                       ? LinuxWording.text("Accessibility is required for the push-to-talk hotkey.")
                       : "Microphone access is required for voice input."

        PermissionRow {
            objectName: "keyboardAccessRow"
            name: LinuxWording.text("Accessibility")

            GrantedMark {
                objectName: "keyboardAccessGranted"
                anchors.verticalCenter: parent.verticalCenter
                visible: tab.keyboardGranted
                word: "Enabled"
            }
            // No settings pane grants keyboard access: say what does.
            Text {
                objectName: "keyboardAccessAdvice"
                anchors.verticalCenter: parent.verticalCenter
                visible: !tab.keyboardGranted && !SettingsPanes.canOpen(SettingsPanes.KeyboardAccess)
                text: LinuxWording.keyboardAccessAdvice
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: AppPalette.secondaryText
            }
            SmallButton {
                objectName: "keyboardAccessOpenSettings"
                anchors.verticalCenter: parent.verticalCenter
                visible: !tab.keyboardGranted && SettingsPanes.canOpen(SettingsPanes.KeyboardAccess)
                text: "Open Settings"
                onClicked: SettingsPanes.open(SettingsPanes.KeyboardAccess)
            }
            RefreshButton {
                objectName: "keyboardAccessRefresh"
                anchors.verticalCenter: parent.verticalCenter
                onClicked: tab.view.hotkeyAccessGranted = PermissionChecks.keyboardAccessGranted()
            }
        }

        PermissionRow {
            objectName: "microphoneRow"
            name: "Microphone"

            GrantedMark {
                objectName: "microphoneGranted"
                anchors.verticalCenter: parent.verticalCenter
                visible: tab.microphoneGranted
                word: "Granted"
            }
            // No button that does nothing: without a sound settings
            // application there is none, as in onboarding and the prompt.
            SmallButton {
                objectName: "microphoneOpenSettings"
                anchors.verticalCenter: parent.verticalCenter
                visible: !tab.microphoneGranted && SettingsPanes.canOpen(SettingsPanes.Microphone)
                text: "Open Settings"
                onClicked: SettingsPanes.open(SettingsPanes.Microphone)
            }
            RefreshButton {
                objectName: "microphoneRefresh"
                anchors.verticalCenter: parent.verticalCenter
                onClicked: tab.view.microphoneGranted = PermissionChecks.microphoneGranted()
            }
        }
    }

    SettingsSection {
        objectName: "behaviorSection"
        title: "Behavior"
        icon: "slider.horizontal.3"
        verticalPadding: 12

        SettingsRow {
            label: "Launch at login"

            SettingsSwitch {
                objectName: "launchAtLoginSwitch"
                tint: AppPalette.navyOrSlate
                checked: tab.settings.autoLaunch
                onToggled: tab.settings.autoLaunch = checked
            }
        }
    }

    // Stored first (through the switch), then registered; the value the window
    // opens with is no change.
    Connections {
        target: tab.settings
        function onAutoLaunchChanged() {
            LoginItem.setLaunchAtLogin(tab.settings.autoLaunch)
        }
    }
}
