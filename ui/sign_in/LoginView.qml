import QtQuick
import QtQuick.Layouts
import Velmora

// The sign-in window's content: Velmora's mark and name, the two provider
// buttons, the last failure's text and the Privacy · Terms footer. The view
// does not close its window: signing in does, through the account state.
// Its 380 x 460 frame stays centred in whatever size it is given.
Item {
    id: view

    // This window's own sign-in state; the manager and account state behind it
    // are the application's.
    property LoginController controller: LoginController {}

    implicitWidth: 380
    implicitHeight: 460

    Rectangle {
        anchors.fill: parent
        color: SystemColors.windowBackground
    }

    ColumnLayout {
        objectName: "loginStack"
        anchors.centerIn: parent
        width: 380
        height: 460
        spacing: 0

        Item {
            objectName: "topSpace"
            Layout.fillHeight: true
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 16

            AppIcon {
                objectName: "appIcon"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 80
                Layout.preferredHeight: 80
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 6

                Text {
                    objectName: "productName"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Velmora"
                    color: SystemColors.label
                    font.pixelSize: 28
                    font.bold: true
                }

                Text {
                    objectName: "tagline"
                    Layout.alignment: Qt.AlignHCenter
                    text: "AI Voice Keyboard"
                    color: AppPalette.secondaryText
                    font.pixelSize: 14
                }
            }
        }

        Item {
            Layout.preferredHeight: 40
        }

        ColumnLayout {
            objectName: "buttonBlock"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 280
            Layout.maximumWidth: 280
            spacing: 12

            SignInButton {
                objectName: "googleButton"
                Layout.fillWidth: true
                provider: "google"
                label: "Continue with Google"
                iconView: GoogleLogoView {}
                loadingProvider: view.controller.loadingProvider
                isLoading: view.controller.busy
                onClicked: view.controller.signIn("google")
            }

            SignInButton {
                objectName: "githubButton"
                Layout.fillWidth: true
                provider: "github"
                label: "Continue with GitHub"
                iconView: GitHubLogoView {}
                loadingProvider: view.controller.loadingProvider
                isLoading: view.controller.busy
                onClicked: view.controller.signIn("github")
            }

            Text {
                id: errorLine
                objectName: "errorMessage"

                // The last failure's text, kept while it fades out.
                property string shown

                Layout.fillWidth: true
                visible: opacity > 0
                opacity: view.controller.hasError ? 1 : 0
                text: shown
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                horizontalAlignment: Text.AlignHCenter
                color: SystemColors.red
                font.pixelSize: 12

                Behavior on opacity {
                    NumberAnimation {
                        duration: 200
                        easing.type: Easing.InOutQuad
                    }
                }

                Connections {
                    target: view.controller
                    function onErrorMessageChanged() {
                        if (view.controller.hasError)
                            errorLine.shown = view.controller.errorMessage
                    }
                }
            }
        }

        Item {
            objectName: "middleSpace"
            Layout.fillHeight: true
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 4

            WebLink {
                objectName: "privacyLink"
                text: "Privacy"
                url: WebPages.privacy
            }

            Text {
                text: "·"
                color: AppPalette.secondaryText
                font.pixelSize: 11
            }

            WebLink {
                objectName: "termsLink"
                text: "Terms"
                url: WebPages.terms
            }
        }

        Item {
            Layout.preferredHeight: 20
        }
    }

    component WebLink: Text {
        required property url url

        color: SystemColors.link
        font.pixelSize: 11

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: WebPages.open(parent.url)
        }
    }
}
