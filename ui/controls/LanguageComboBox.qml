import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora

// The speech-language chooser: a compact field with the chosen language's flag
// and name; a click opens a popover with a search field over the whole
// catalogue, the chosen language checkmarked and scrolled to the middle.
// The control knows nothing of settings: it shows `selectedCode` (a storage
// key) and reports a pick, which its owner stores and binds back:
//   LanguageComboBox {
//       selectedCode: AppSettings.speechLanguageKey
//       onPicked: key => AppSettings.speechLanguageKey = key
//   }
// In the popover, Up and Down move through the rows, Return picks the marked
// row and Escape closes it.
AbstractButton {
    id: control

    property string selectedCode
    property bool isOpen: false
    property string searchText: ""
    readonly property var selectedLanguage: {
        const language = SpeechLanguages.lookup(selectedCode)
        return language === undefined ? SpeechLanguages.first : language
    }
    // The popover, for tests: its placement and shown content.
    readonly property alias popover: popover

    signal picked(string storageKey)

    function toggleOpen() {
        isOpen = !isOpen
    }

    function clearSearch() {
        searchText = ""
    }

    function select(language) {
        picked(language.storageKey)
        searchText = ""
        isOpen = false
    }

    objectName: "languageComboBox"
    padding: 0
    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    focusPolicy: Qt.StrongFocus
    onClicked: toggleOpen()

    component Flag: Text {
        // Regional-indicator pairs draw as flags only in a colour emoji font.
        font.family: "Noto Color Emoji"
        textFormat: Text.PlainText
        // A flag drawn from another font (a CJK character) must not make its row taller.
        Layout.preferredHeight: font.pixelSize
        Layout.maximumHeight: font.pixelSize
        verticalAlignment: Text.AlignVCenter
    }

    component AllLanguagesNote: Text {
        text: "(all languages)"
        font.pixelSize: 10
        color: AppPalette.secondaryText
    }

    background: PopUpButtonBackground {}

    contentItem: RowLayout {
        id: label
        spacing: 8

        Flag {
            Layout.leftMargin: 8
            Layout.topMargin: 5
            Layout.bottomMargin: 5
            text: control.selectedLanguage.flag
            font.pixelSize: 14
        }
        Text {
            objectName: "languageName"
            text: control.selectedLanguage.name
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: SystemColors.label
        }
        AllLanguagesNote {
            visible: control.selectedLanguage.code === "auto"
        }
        Item {
            Layout.fillWidth: true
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
        objectName: "languagePopover"
        anchor: control
        open: control.isOpen
        contentWidth: 280
        contentHeight: 270
        content: popoverContent
        onDismissed: control.isOpen = false
    }

    Component {
        id: popoverContent

        ColumnLayout {
            id: content
            spacing: 0

            readonly property var rows: SpeechLanguages.search(control.searchText)
            // Marked for Return: the chosen row while it is listed, else the first.
            property bool keyboardUsed: false

            function markDefault() {
                const selected = rows.findIndex(language => language.storageKey === control.selectedCode)
                list.currentIndex = selected >= 0 ? selected : (rows.length > 0 ? 0 : -1)
            }

            // Centred, without animation; nothing scrolls when no row is chosen.
            // The list may get its height only after it is made (a popover
            // window of its own is sized by the window system), so it centres
            // again as its height settles, until the user moves the list.
            property bool userMoved: false
            function centreSelection() {
                const selected = rows.findIndex(language => language.storageKey === control.selectedCode)
                if (selected >= 0 && list.height > 0)
                    list.positionViewAtIndex(selected, ListView.Center)
            }

            Component.onCompleted: {
                control.clearSearch()
                markDefault()
                centreSelection()
            }
            onRowsChanged: markDefault()

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                Layout.topMargin: 7
                Layout.bottomMargin: 7
                spacing: 6

                SymbolIcon {
                    symbol: "magnifyingglass"
                    pointSize: 10
                    color: AppPalette.tertiaryText
                }
                TextField {
                    id: search
                    objectName: "languageSearch"
                    Layout.fillWidth: true
                    focus: true
                    padding: 0
                    background: null
                    placeholderText: "Search…"
                    placeholderTextColor: AppPalette.tertiaryText
                    color: SystemColors.label
                    font.pixelSize: 12
                    text: control.searchText
                    onTextEdited: control.searchText = text

                    Keys.onUpPressed: content.move(-1)
                    Keys.onDownPressed: content.move(1)
                    Keys.onReturnPressed: content.pickMarked()
                    Keys.onEnterPressed: content.pickMarked()
                    Keys.onEscapePressed: control.isOpen = false
                }
                AbstractButton {
                    objectName: "clearSearch"
                    visible: control.searchText !== ""
                    padding: 0
                    focusPolicy: Qt.NoFocus
                    contentItem: SymbolIcon {
                        symbol: "xmark.circle.fill"
                        pointSize: 12
                        color: AppPalette.tertiaryText
                    }
                    onClicked: control.clearSearch()
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: SystemColors.separator
                opacity: 0.5
            }

            ListView {
                id: list
                objectName: "languageList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                topMargin: 3
                bottomMargin: 3
                leftMargin: 4
                rightMargin: 4
                boundsBehavior: Flickable.StopAtBounds
                highlightFollowsCurrentItem: false
                keyNavigationEnabled: false
                model: content.rows
                // In view while the rows do not fit, and only then: over a
                // short or empty list it would be a bar with nothing to scroll.
                ScrollBar.vertical: ScrollBar {
                    policy: list.contentHeight + list.topMargin + list.bottomMargin > list.height
                            ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }
                onHeightChanged: if (!content.userMoved) content.centreSelection()
                onMovementStarted: content.userMoved = true

                delegate: AbstractButton {
                    id: row

                    required property var modelData
                    required property int index
                    readonly property bool isSelected: modelData.storageKey === control.selectedCode

                    objectName: "languageRow_" + modelData.storageKey
                    width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
                    padding: 0
                    focusPolicy: Qt.NoFocus
                    onClicked: control.select(modelData)

                    background: Rectangle {
                        radius: 4
                        color: row.isSelected ? Qt.rgba(SystemColors.label.r, SystemColors.label.g,
                                                        SystemColors.label.b, 0.1) : "transparent"
                        border.width: (content.keyboardUsed || control.searchText !== "") && list.currentIndex === row.index ? 1 : 0
                        border.color: SystemColors.accent
                    }
                    contentItem: RowLayout {
                        spacing: 7

                        Flag {
                            Layout.leftMargin: 8
                            Layout.topMargin: 4
                            Layout.bottomMargin: 4
                            text: row.modelData.flag
                            font.pixelSize: 12
                        }
                        Text {
                            text: row.modelData.name
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: SystemColors.label
                        }
                        AllLanguagesNote {
                            visible: row.modelData.code === "auto"
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        SymbolIcon {
                            objectName: "checkmark"
                            Layout.rightMargin: 8
                            visible: row.isSelected
                            symbol: "checkmark"
                            pointSize: 10
                            color: SystemColors.label
                        }
                    }
                }
            }

            function move(step) {
                if (rows.length === 0)
                    return
                keyboardUsed = true
                userMoved = true
                list.currentIndex = Math.max(0, Math.min(rows.length - 1, list.currentIndex + step))
                list.positionViewAtIndex(list.currentIndex, ListView.Contain)
            }

            function pickMarked() {
                if (list.currentIndex >= 0 && list.currentIndex < rows.length)
                    control.select(rows[list.currentIndex])
            }
        }
    }
}
