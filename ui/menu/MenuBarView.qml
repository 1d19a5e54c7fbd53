import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// What the tray icon opens: Velmora's status, the last transcription, the
// push-to-talk key, the account and the way to the settings and out. A view
// over the engine, the settings and the account state; what it asks for (copy,
// a window, sign-out, quit) it signals to the popup that hosts it.
Rectangle {
    id: menu

    // Publishes state, lastTranscription, accessibilityNeeded, isMicrophoneGranted.
    required property QtObject engine
    // Publishes selectedHotkey.
    required property QtObject settings
    // Publishes isLoggedIn, userName, userEmail, userPicture and their has… flags.
    required property QtObject authState

    signal copyRequested
    signal signInRequested
    signal settingsRequested
    signal signOutRequested
    signal quitRequested

    readonly property bool signedIn: authState?.isLoggedIn ?? false
    readonly property string lastTranscription: engine?.lastTranscription ?? ""
    readonly property bool accessibilityNeeded: engine?.accessibilityNeeded ?? false

    readonly property MenuStatus status: MenuStatus {
        engine: menu.engine
        authState: menu.authState
    }
    readonly property string statusText: status.text
    readonly property color statusColor: status.color

    readonly property string versionText: "v" + (Qt.application.version !== "" ? Qt.application.version : "?")

    readonly property string accountName: authState?.hasUserName ? authState.userName
                                                                 : authState?.hasUserEmail ? authState.userEmail : "Account"
    // The e-mail's first character as a reader sees it, upper-cased; "U"
    // without an e-mail.
    readonly property string avatarLetter: authState?.hasUserEmail ? AvatarLetter.of(authState.userEmail) : "U"

    readonly property color primary: SystemColors.label
    function primaryAt(opacity) {
        return Qt.rgba(primary.r, primary.g, primary.b, opacity);
    }

    width: 300
    implicitWidth: 300
    implicitHeight: sections.implicitHeight
    color: SystemColors.windowBackground

    // The popup's edge, over the sections that reach it.
    Rectangle {
        anchors.fill: parent
        z: 1
        color: "transparent"
        border.color: SystemColors.separator
        border.width: 1
    }

    component Divider: Item {
        width: menu.width
        implicitHeight: 1
        Rectangle {
            x: 12
            width: parent.width - 24
            height: 1
            color: SystemColors.separator
        }
    }

    component MenuText: Text {
        property real points: 12
        font.pixelSize: points
        color: menu.primary
        textFormat: Text.PlainText
    }

    // A footer row: symbol, title, and a click anywhere in the row.
    component MenuRow: Item {
        id: row
        property string symbol
        property string title
        signal clicked

        width: menu.width
        implicitHeight: rowContent.implicitHeight + 16
        RowLayout {
            id: rowContent
            x: 16
            y: 8
            width: parent.width - 32
            spacing: 8
            Item {
                implicitWidth: 16
                implicitHeight: rowSymbol.implicitHeight
                SymbolIcon {
                    id: rowSymbol
                    anchors.centerIn: parent
                    symbol: row.symbol
                    pointSize: 12
                    color: menu.primary
                }
            }
            MenuText {
                text: row.title
                points: 13
            }
            Item {
                Layout.fillWidth: true
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: row.clicked()
        }
    }

    Column {
        id: sections
        width: menu.width

        // The header; signed out, a click anywhere in it leads to the sign-in.
        Item {
            objectName: "header"
            width: menu.width
            implicitHeight: headerContent.implicitHeight + 14 + 12

            RowLayout {
                id: headerContent
                x: 16
                y: 14
                width: parent.width - 32
                spacing: 10

                AppIcon {
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36
                }
                Column {
                    spacing: 2
                    MenuText {
                        text: "Velmora"
                        points: 14
                        font.weight: Font.DemiBold
                    }
                    MenuText {
                        objectName: "statusLine"
                        text: menu.statusText
                        points: 11
                        color: menu.statusColor
                    }
                }
                Item {
                    Layout.fillWidth: true
                }
                Rectangle {
                    objectName: "versionBadge"
                    implicitWidth: versionLabel.implicitWidth + 12
                    implicitHeight: versionLabel.implicitHeight + 4
                    radius: 4
                    color: Qt.rgba(SystemColors.secondaryLabel.r, SystemColors.secondaryLabel.g,
                                   SystemColors.secondaryLabel.b, SystemColors.secondaryLabel.a * 0.08)
                    MenuText {
                        id: versionLabel
                        objectName: "versionText"
                        anchors.centerIn: parent
                        text: menu.versionText
                        points: 10
                        font.weight: Font.Medium
                        color: AppPalette.tertiaryText
                    }
                }
            }
            MouseArea {
                objectName: "headerButton"
                anchors.fill: parent
                onClicked: {
                    if (!menu.signedIn)
                        menu.signInRequested();
                }
            }
        }
        Divider {}

        Column {
            objectName: "lastTranscriptionSection"
            visible: menu.lastTranscription !== ""
            width: menu.width

            Column {
                x: 16
                topPadding: 12
                bottomPadding: 12
                width: parent.width - 32
                spacing: 6

                RowLayout {
                    width: parent.width
                    SymbolIcon {
                        symbol: "text.quote"
                        pointSize: 10
                        color: AppPalette.secondaryText
                    }
                    MenuText {
                        text: "Last transcription"
                        points: 10
                        font.weight: Font.Medium
                        font.capitalization: Font.AllUppercase
                        font.letterSpacing: 0.5
                        color: AppPalette.secondaryText
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    AbstractButton {
                        id: copyButton
                        objectName: "copyButton"
                        implicitWidth: copySymbol.implicitWidth
                        implicitHeight: copySymbol.implicitHeight
                        hoverEnabled: true
                        contentItem: SymbolIcon {
                            id: copySymbol
                            symbol: "doc.on.doc"
                            pointSize: 11
                            color: AppPalette.secondaryText
                        }
                        ToolTip.visible: hovered
                        ToolTip.text: "Copy"
                        onClicked: menu.copyRequested()
                    }
                }
                Rectangle {
                    width: parent.width
                    implicitHeight: transcript.implicitHeight + 20
                    radius: 8
                    color: menu.primaryAt(0.04)
                    MenuText {
                        id: transcript
                        objectName: "transcript"
                        x: 10
                        y: 10
                        width: parent.width - 20
                        text: menu.lastTranscription
                        maximumLineCount: 3
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        color: menu.primaryAt(0.85)
                    }
                }
            }
            Divider {}
        }

        Column {
            objectName: "accessibilityNotice"
            visible: menu.accessibilityNeeded
            width: menu.width

            Rectangle {
                width: menu.width
                implicitHeight: notice.implicitHeight
                color: Qt.rgba(SystemColors.orange.r, SystemColors.orange.g, SystemColors.orange.b, 0.07)

                Column {
                    id: notice
                    x: 16
                    topPadding: 10
                    bottomPadding: 10
                    width: parent.width - 32
                    spacing: 8

                    RowLayout {
                        width: parent.width
                        spacing: 6
                        SymbolIcon {
                            symbol: "accessibility"
                            pointSize: 12
                            color: SystemColors.orange
                        }
                        MenuText {
                            Layout.fillWidth: true
                            text: LinuxWording.text("Enable Accessibility to type into apps")
                            font.weight: Font.DemiBold
                            wrapMode: Text.Wrap
                            color: SystemColors.orange
                        }
                    }
                    MenuText {
                        width: parent.width
                        text: LinuxWording.text("Your transcription was saved to the clipboard. To auto-type into other apps, enable Velmora in System Settings → Privacy & Security → Accessibility.")
                        points: 11
                        wrapMode: Text.Wrap
                        color: AppPalette.secondaryText
                    }
                    // No settings pane grants keyboard access here: where a
                    // button would open one, say what grants it.
                    Button {
                        objectName: "openAccessibilitySettings"
                        visible: SettingsPanes.canOpen(SettingsPanes.KeyboardAccess)
                        text: "Open Settings"
                        font.pixelSize: 11
                        onClicked: SettingsPanes.open(SettingsPanes.KeyboardAccess)
                    }
                    MenuText {
                        objectName: "keyboardAccessAdvice"
                        visible: !SettingsPanes.canOpen(SettingsPanes.KeyboardAccess)
                        width: parent.width
                        text: LinuxWording.keyboardAccessAdvice
                        points: 11
                        font.weight: Font.Medium
                        wrapMode: Text.Wrap
                    }
                }
            }
            Divider {}
        }

        Item {
            objectName: "hotkeyHint"
            width: menu.width
            implicitHeight: hint.implicitHeight + 24

            ColumnLayout {
                id: hint
                x: 16
                y: 12
                width: parent.width - 32
                spacing: 4

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    SymbolIcon {
                        id: keyboardSymbol
                        symbol: "keyboard"
                        pointSize: 11
                        color: AppPalette.secondaryText
                    }
                    MenuText {
                        text: "Hold"
                        color: AppPalette.secondaryText
                    }
                    Rectangle {
                        implicitWidth: hotkeyName.implicitWidth + 16
                        implicitHeight: hotkeyName.implicitHeight + 6
                        radius: 4
                        color: menu.primaryAt(0.08)
                        MenuText {
                            id: hotkeyName
                            objectName: "hotkeyName"
                            anchors.centerIn: parent
                            text: menu.settings?.selectedHotkey.displayName ?? ""
                            points: 11
                            font.weight: Font.Medium
                        }
                    }
                    MenuText {
                        text: "to talk"
                        color: AppPalette.secondaryText
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
                // The chosen key cannot start a recording on this keyboard.
                MenuText {
                    objectName: "hotkeyUnavailable"
                    Layout.leftMargin: keyboardSymbol.width + 8
                    Layout.fillWidth: true
                    visible: HotkeyOptions.unavailable.includes(menu.settings?.selectedHotkeyRawValue ?? "")
                    text: HotkeyOptions.unavailableCaption
                    points: 11
                    wrapMode: Text.Wrap
                    color: SystemColors.orange
                }
            }
        }
        Divider {}

        Item {
            objectName: "signInRow"
            visible: !menu.signedIn
            width: menu.width
            implicitHeight: signIn.implicitHeight + 20

            RowLayout {
                id: signIn
                x: 16
                y: 10
                width: parent.width - 32
                spacing: 8
                SymbolIcon {
                    symbol: "person.crop.circle"
                    pointSize: 14
                    color: SystemColors.accent
                }
                MenuText {
                    text: "Sign in to Velmora"
                    font.weight: Font.Medium
                    color: SystemColors.accent
                }
                Item {
                    Layout.fillWidth: true
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: menu.signInRequested()
            }
        }

        Item {
            objectName: "accountRow"
            visible: menu.signedIn
            width: menu.width
            implicitHeight: account.implicitHeight + 20

            RowLayout {
                id: account
                x: 16
                y: 10
                width: parent.width - 32
                spacing: 8

                CachedAvatarView {
                    objectName: "avatar"
                    urlString: menu.authState?.userPicture ?? ""
                    fallbackLetter: menu.avatarLetter
                    size: 28
                    Layout.preferredWidth: size
                    Layout.preferredHeight: size
                    transform: Translate {
                        y: -1
                    }
                }
                MenuText {
                    objectName: "accountName"
                    Layout.fillWidth: true
                    text: menu.accountName
                    font.weight: Font.Medium
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                AbstractButton {
                    objectName: "signOutButton"
                    implicitWidth: signOutLabel.implicitWidth + 16
                    implicitHeight: signOutLabel.implicitHeight + 6
                    background: Rectangle {
                        radius: 4
                        color: menu.primaryAt(0.06)
                    }
                    contentItem: MenuText {
                        id: signOutLabel
                        text: "Sign Out"
                        points: 10
                        font.weight: Font.Medium
                        color: AppPalette.secondaryText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: menu.signOutRequested()
                }
            }
        }
        Divider {}

        Column {
            topPadding: 6
            bottomPadding: 6
            spacing: 2
            MenuRow {
                objectName: "settingsRow"
                symbol: "gear"
                title: "Settings…"
                onClicked: menu.settingsRequested()
            }
            MenuRow {
                objectName: "quitRow"
                symbol: "power"
                title: "Quit Velmora"
                onClicked: menu.quitRequested()
            }
        }
    }
}
