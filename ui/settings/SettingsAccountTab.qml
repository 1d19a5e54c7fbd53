import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The Account tab: the signed-in profile with "Sign Out" (asked once more in
// a dialog), or an invitation to sign in.
SettingsTabFrame {
    id: tab

    required property Item view
    readonly property QtObject authState: view.authState

    component Separator: Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: 1
        Layout.bottomMargin: 1
        implicitHeight: 1
        color: SystemColors.separator
        opacity: 0.5
    }

    component ValueText: Text {
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 12
        color: AppPalette.secondaryText
    }

    SettingsSection {
        objectName: "profileSection"
        visible: tab.authState.isLoggedIn
        title: "Profile"
        icon: "person.circle"
        verticalPadding: 4

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            SettingsRow {
                objectName: "nameRow"
                visible: tab.authState.hasUserName
                label: "Name"
                Layout.topMargin: 8
                Layout.bottomMargin: 8

                RowLayout {
                    spacing: 6
                    CachedAvatarView {
                        objectName: "nameAvatar"
                        urlString: tab.authState.userPicture
                        fallbackLetter: AvatarLetter.of(tab.authState.userName)
                        size: 16
                    }
                    ValueText {
                        objectName: "nameText"
                        text: tab.authState.userName
                    }
                }
            }
            Separator {
                objectName: "nameSeparator"
                visible: tab.authState.hasUserName
            }

            SettingsRow {
                objectName: "emailRow"
                visible: tab.authState.hasUserEmail
                label: "Email"
                Layout.topMargin: 8
                Layout.bottomMargin: 8

                ValueText {
                    objectName: "emailText"
                    text: tab.authState.userEmail
                }
            }
            Separator {
                objectName: "emailSeparator"
                visible: tab.authState.hasUserEmail
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.bottomMargin: 8

                AbstractButton {
                    objectName: "signOutButton"
                    contentItem: Text {
                        text: "Sign Out"
                        font.pixelSize: 12
                        color: SystemColors.red
                    }
                    onClicked: tab.view.showSignOutConfirmation = true
                }
                Item {
                    Layout.fillWidth: true
                }
            }
        }
    }

    SettingsSection {
        objectName: "signedOutSection"
        visible: !tab.authState.isLoggedIn
        title: "Account"
        icon: "person.circle"
        verticalPadding: 12

        RowLayout {
            Layout.fillWidth: true

            Text {
                Layout.alignment: Qt.AlignTop
                text: "Sign in to start using Velmora."
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: SystemColors.label
            }
            Item {
                Layout.fillWidth: true
            }
            Button {
                id: signIn
                objectName: "signInButton"
                Layout.alignment: Qt.AlignTop
                implicitHeight: 24
                leftPadding: 4 + 8
                rightPadding: 4 + 8
                topPadding: 0
                bottomPadding: 0
                onClicked: AppWindows.openLoginWindow()
                contentItem: Text {
                    text: "Sign In"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 5
                    color: signIn.down ? Qt.darker(SystemColors.accent, 1.15) : SystemColors.accent
                }
            }
        }
    }

    Dialog {
        id: confirmation
        objectName: "signOutDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape
        visible: tab.view.showSignOutConfirmation
        onClosed: tab.view.showSignOutConfirmation = false
        title: "Are you sure you want to sign out?"
        padding: 0

        background: Rectangle {
            radius: 10
            color: SystemColors.windowBackground
            border.width: 1
            border.color: AppPalette.hairline
        }
        header: Text {
            text: confirmation.title
            textFormat: Text.PlainText
            padding: 20
            bottomPadding: 16
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: SystemColors.label
        }
        footer: RowLayout {
            spacing: 8

            component DialogButton: Button {
                id: button
                property color textColor: SystemColors.label
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                implicitHeight: 26
                font.pixelSize: 12
                contentItem: Text {
                    text: button.text
                    font: button.font
                    color: button.textColor
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 6
                    color: button.down ? Qt.darker(SystemColors.controlBackground, 1.1) : SystemColors.controlBackground
                    border.width: 0.5
                    border.color: SystemColors.separator
                }
            }

            DialogButton {
                objectName: "confirmSignOutButton"
                text: "Sign Out"
                textColor: SystemColors.red
                Layout.leftMargin: 16
                onClicked: {
                    confirmation.close()
                    tab.authState.signOut()
                }
            }
            DialogButton {
                objectName: "cancelSignOutButton"
                text: "Cancel"
                Layout.rightMargin: 16
                onClicked: confirmation.close()
            }
        }
    }
}
