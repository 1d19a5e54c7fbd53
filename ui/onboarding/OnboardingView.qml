import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Velmora

// The first-run window's content: four steps in a fixed order (the speech
// language, the push-to-talk key, the two permissions, a practice field),
// with the progress on top and Back / Continue / Done at the foot. Language
// and key are stored as soon as they are picked; "Done" stores that onboarding
// is complete and then reports complete(), on which the window's owner acts.
//   OnboardingView { settings: AppSettings; onComplete: … }
// While the permissions step is on screen both permissions are re-read every
// second; the poll stops when the step is left or the window goes away.
Item {
    id: root

    // The application's AppSettings.
    required property QtObject settings
    property int currentStep: OnboardingStep.Language

    signal complete

    readonly property string hotkeyName: settings.selectedHotkey.displayName
    // A key this keyboard cannot produce would never start a recording: the
    // hotkey step does not go on with it.
    readonly property bool hotkeyAvailable: !HotkeyOptions.unavailable.includes(settings.selectedHotkeyRawValue)
    readonly property bool canContinue: currentStep === OnboardingStep.Permissions ? allGranted
                                        : currentStep !== OnboardingStep.Hotkey || hotkeyAvailable
    readonly property bool allGranted: permissions.microphoneGranted && permissions.accessibilityGranted
    // Only while the permissions step is shown in a window on screen.
    readonly property bool pollWanted: currentStep === OnboardingStep.Permissions && Window.window !== null
                                       && Window.window.visible

    function goNext() {
        currentStep = Math.min(currentStep + 1, OnboardingStep.TryIt)
    }

    function goBack() {
        currentStep = Math.max(currentStep - 1, OnboardingStep.Language)
    }

    function finish() {
        permissions.stopRefreshTimer()
        settings.hasCompletedOnboarding = true
        complete()
    }

    function selectHotkey(rawValue) {
        settings.selectedHotkeyRawValue = rawValue
    }

    width: 560
    height: 430
    implicitWidth: 560
    implicitHeight: 430

    onPollWantedChanged: pollWanted ? permissions.startRefreshTimer() : permissions.stopRefreshTimer()
    Component.onCompleted: if (pollWanted) permissions.startRefreshTimer()
    Component.onDestruction: permissions.stopRefreshTimer()

    OnboardingPermissions {
        id: permissions
    }

    // The secondary label colour at a strength.
    function secondary(alpha) {
        const c = SystemColors.secondaryLabel
        return Qt.rgba(c.r, c.g, c.b, c.a * alpha)
    }

    component EaseInOut: NumberAnimation {
        duration: 200
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
    }
    component ColorEaseInOut: ColorAnimation {
        duration: 200
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
    }

    Rectangle {
        anchors.fill: parent
        color: SystemColors.windowBackground
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The steps and how far the user has come.
        RowLayout {
            objectName: "stepIndicator"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 20
            Layout.bottomMargin: 16
            spacing: 0

            Repeater {
                model: OnboardingStep.count * 2 - 1

                Loader {
                    required property int index
                    readonly property int step: Math.floor(index / 2)
                    Layout.fillWidth: index % 2 === 1
                    sourceComponent: index % 2 === 0 ? stepItem : connector
                }
            }

            Component {
                id: stepItem

                RowLayout {
                    id: item
                    readonly property int step: parent.step
                    readonly property bool done: step < root.currentStep
                    readonly property bool current: step === root.currentStep
                    spacing: 6

                    Rectangle {
                        objectName: "stepDisc_" + item.step
                        implicitWidth: 24
                        implicitHeight: 24
                        radius: 12
                        color: item.done ? AppPalette.navyOrSlate : item.current ? AppPalette.amber
                                                                                 : root.secondary(0.2)
                        Behavior on color {
                            ColorEaseInOut {}
                        }

                        SymbolIcon {
                            objectName: "stepCheck_" + item.step
                            anchors.centerIn: parent
                            visible: item.done
                            symbol: "checkmark"
                            pointSize: 10
                            color: AppPalette.amber
                        }
                        Text {
                            objectName: "stepNumber_" + item.step
                            anchors.centerIn: parent
                            visible: !item.done
                            text: item.step + 1
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: item.current ? AppPalette.navy : SystemColors.secondaryLabel
                        }
                    }
                    Text {
                        objectName: "stepLabel_" + item.step
                        text: OnboardingStep.title(item.step)
                        font.pixelSize: 11
                        font.weight: item.current ? Font.DemiBold : Font.Normal
                        color: item.current ? SystemColors.label : SystemColors.secondaryLabel
                    }
                }
            }

            Component {
                id: connector

                Item {
                    id: link
                    readonly property int step: parent.step
                    implicitHeight: 1
                    Rectangle {
                        objectName: "connector_" + link.step
                        anchors.fill: parent
                        anchors.leftMargin: 4
                        anchors.rightMargin: 4
                        color: link.step < root.currentStep ? Qt.rgba(AppPalette.amber.r, AppPalette.amber.g,
                                                                      AppPalette.amber.b, 0.4)
                                                            : root.secondary(0.2)
                        Behavior on color {
                            ColorEaseInOut {}
                        }
                    }
                }
            }
        }

        Divider {}

        // The current step; the one being left fades out as the next fades in.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            Repeater {
                model: [languageStep, hotkeyStep, permissionsStep, tryItStep]

                Loader {
                    required property var modelData
                    required property int index
                    readonly property bool isCurrent: root.currentStep === index

                    anchors.fill: parent
                    opacity: isCurrent ? 1 : 0
                    active: isCurrent || opacity > 0
                    visible: active
                    enabled: isCurrent
                    focus: isCurrent
                    sourceComponent: modelData
                    Behavior on opacity {
                        EaseInOut {}
                    }
                }
            }
        }

        Divider {}

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 16
            Layout.bottomMargin: 16

            FooterButton {
                objectName: "backButton"
                visible: root.currentStep !== OnboardingStep.Language
                text: "Back"
                fill: AppPalette.hairline
                textColor: SystemColors.label
                onClicked: root.goBack()
            }
            Item {
                Layout.fillWidth: true
            }
            FooterButton {
                objectName: "continueButton"
                visible: root.currentStep === OnboardingStep.Language || root.currentStep === OnboardingStep.Hotkey
                enabled: root.canContinue
                text: "Continue"
                onClicked: root.goNext()
            }
            FooterButton {
                objectName: "permissionsContinueButton"
                visible: root.currentStep === OnboardingStep.Permissions
                enabled: root.canContinue
                text: "Continue"
                onClicked: root.goNext()
            }
            FooterButton {
                objectName: "doneButton"
                visible: root.currentStep === OnboardingStep.TryIt
                text: "Done"
                symbol: "checkmark"
                onClicked: root.finish()
            }
        }
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: SystemColors.separator
    }

    component FooterButton: AbstractButton {
        id: button
        // Dimmed while it cannot be used.
        property color fill: enabled ? AppPalette.navyOrSlate
                                     : Qt.rgba(AppPalette.navyOrSlate.r, AppPalette.navyOrSlate.g,
                                               AppPalette.navyOrSlate.b, 0.4)
        property color textColor: "white"
        property string symbol: ""

        padding: 0
        focusPolicy: Qt.NoFocus
        background: Rectangle {
            radius: 8
            color: button.fill
        }
        contentItem: RowLayout {
            spacing: 5
            // The label dims with the fill: white on a dimmed dark fill would
            // still look usable.
            opacity: button.enabled ? 1 : 0.5
            SymbolIcon {
                Layout.leftMargin: 16
                visible: button.symbol !== ""
                symbol: button.symbol !== "" ? button.symbol : "checkmark"
                pointSize: 11
                color: button.textColor
            }
            Text {
                Layout.leftMargin: button.symbol !== "" ? 0 : 16
                Layout.rightMargin: 16
                Layout.topMargin: 7
                Layout.bottomMargin: 7
                text: button.text
                font.pixelSize: 13
                color: button.textColor
            }
        }
    }

    // An icon tile, a title and a subtitle that wraps as far as it needs.
    component StepHeader: RowLayout {
        id: header
        property string icon
        property string title
        property string subtitle

        Layout.fillWidth: true
        Layout.bottomMargin: 6
        spacing: 14

        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 40
            implicitHeight: 40
            radius: 8
            color: Qt.rgba(AppPalette.amber.r, AppPalette.amber.g, AppPalette.amber.b, 0.33)
            SymbolIcon {
                anchors.centerIn: parent
                symbol: header.icon
                pointSize: 18
                color: AppPalette.navyOrWhite
            }
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: "stepTitle"
                Layout.fillWidth: true
                text: header.title
                wrapMode: Text.Wrap
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: SystemColors.label
            }
            Text {
                objectName: "stepSubtitle"
                Layout.fillWidth: true
                text: header.subtitle
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: AppPalette.secondaryText
            }
        }
    }

    // A tinted box with an amber bulb whose centre sits 3 points above the
    // first line's baseline.
    component TipBox: Rectangle {
        id: tip
        property string text

        objectName: "tipBox"
        Layout.fillWidth: true
        implicitHeight: tipText.implicitHeight + 24
        radius: 8
        color: Qt.rgba(SystemColors.label.r, SystemColors.label.g, SystemColors.label.b, 0.03)
        border.width: 1
        border.color: Qt.rgba(SystemColors.label.r, SystemColors.label.g, SystemColors.label.b, 0.06)

        SettingsTipIcon {
            objectName: "tipBulb"
            x: 12
            y: tipText.y + tipText.baselineOffset - 3 - height / 2
        }
        Text {
            id: tipText
            x: 12 + 18 + 6
            y: 12
            width: tip.width - x - 12
            text: tip.text
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: AppPalette.secondaryText
        }
    }

    Component {
        id: languageStep

        ColumnLayout {
            spacing: 20

            StepHeader {
                Layout.topMargin: 24
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                icon: "character.bubble"
                title: "Which language(s) should Velmora recognize?"
                subtitle: "Pick your main language for faster recognition, or leave on Auto-detect."
            }
            LanguageComboBox {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                selectedCode: root.settings.speechLanguageKey
                onPicked: key => root.settings.speechLanguageKey = key
            }
            Text {
                objectName: "languageCaption"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.topMargin: -11
                wrapMode: Text.Wrap
                text: {
                    const key = root.settings.speechLanguageKey
                    if (key === "auto")
                        return "Velmora will automatically detect any of 99 supported languages."
                    const language = SpeechLanguages.lookup(key)
                    const name = language === undefined ? SpeechLanguages.first.name : language.name
                    return "Optimized for " + name + ". You can change this anytime in Settings."
                }
                font.pixelSize: 11
                color: AppPalette.secondaryText
            }
            TipBox {
                Layout.topMargin: 2
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                text: "Tip: Choose a specific language for faster results. Use \"Auto-detect\" for multilingual support."
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }

    Component {
        id: hotkeyStep

        ColumnLayout {
            spacing: 20

            StepHeader {
                Layout.topMargin: 24
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                icon: "keyboard"
                title: "Push-to-talk hotkey"
                subtitle: "Hold this key while speaking. Release to transcribe and type."
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                spacing: 14

                Repeater {
                    model: HotkeyOptions.all

                    AbstractButton {
                        id: option

                        required property var modelData
                        readonly property bool isSelected: modelData.rawValue === root.settings.selectedHotkeyRawValue

                        objectName: "hotkeyRow_" + modelData.rawValue
                        padding: 0
                        focusPolicy: Qt.NoFocus
                        onClicked: root.selectHotkey(modelData.rawValue)

                        contentItem: RowLayout {
                            spacing: 8

                            Item {
                                implicitWidth: 14
                                implicitHeight: 14
                                Rectangle {
                                    objectName: "radioRing"
                                    anchors.fill: parent
                                    radius: 7
                                    color: "transparent"
                                    border.width: 1.5
                                    border.color: option.isSelected ? AppPalette.navyOrAmber : root.secondary(0.4)
                                }
                                Rectangle {
                                    objectName: "radioDot"
                                    anchors.centerIn: parent
                                    visible: option.isSelected
                                    width: 8
                                    height: 8
                                    radius: 4
                                    color: AppPalette.navyOrAmber
                                }
                            }
                            Text {
                                objectName: "hotkeyLabel"
                                text: option.modelData.displayName
                                font.pixelSize: 13
                                color: SystemColors.label
                            }
                            Text {
                                objectName: "unavailableCaption"
                                Layout.leftMargin: 2
                                visible: HotkeyOptions.unavailable.includes(option.modelData.rawValue)
                                // Chosen, it is why Continue waits.
                                text: option.isSelected ? HotkeyOptions.unavailableCaption
                                                          + ". Choose another key to continue."
                                                        : HotkeyOptions.unavailableCaption
                                font.pixelSize: 11
                                color: AppPalette.secondaryText
                            }
                        }
                    }
                }
            }
            TipBox {
                Layout.topMargin: 6
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                text: "Tip: Press SPACE while holding the hotkey to lock listening mode. Press SPACE or the hotkey again to finish."
            }
            Item {
                // The step stays at the top of its area.
                Layout.fillHeight: true
            }
        }
    }

    Component {
        id: permissionsStep

        Item {
            // At the top like the other steps, so the banner's arrival moves nothing.
            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 24
                spacing: 16

                StepHeader {
                    icon: "lock.shield"
                    title: "Permissions"
                    subtitle: "Velmora needs these permissions to work correctly."
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 10

                    PermissionRow {
                        objectName: "microphoneRow"
                        name: "microphone"
                        symbol: "mic"
                        title: "Microphone"
                        description: "Required to capture your voice for transcription."
                        granted: permissions.microphoneGranted
                        pane: SettingsPanes.Microphone
                        onCheck: permissions.checkMicrophone()
                        onOpened: permissions.startRefreshTimer()
                    }
                    PermissionRow {
                        objectName: "keyboardRow"
                        name: "keyboard"
                        symbol: "accessibility"
                        title: LinuxWording.text("Accessibility")
                        description: "Required to type text into other apps."
                        granted: permissions.accessibilityGranted
                        pane: SettingsPanes.KeyboardAccess
                        onCheck: permissions.checkAccessibility()
                        onOpened: permissions.startRefreshTimer()
                    }
                }
                Rectangle {
                    objectName: "allGrantedBanner"
                    Layout.fillWidth: true
                    visible: opacity > 0
                    opacity: root.allGranted ? 1 : 0
                    scale: root.allGranted ? 1 : 0.97
                    implicitHeight: bannerRow.implicitHeight + 24
                    radius: 8
                    color: Qt.rgba(AppPalette.green.r, AppPalette.green.g, AppPalette.green.b, 0.08)
                    Behavior on opacity {
                        EaseInOut {}
                    }
                    Behavior on scale {
                        EaseInOut {}
                    }

                    RowLayout {
                        id: bannerRow
                        anchors.left: parent.left
                        anchors.leftMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        SymbolIcon {
                            symbol: "checkmark.circle.fill"
                            pointSize: 13
                            color: AppPalette.green
                        }
                        Text {
                            text: "All permissions granted. You're all set!"
                            font.pixelSize: 13
                            color: AppPalette.green
                        }
                    }
                }
            }
        }
    }

    // One permission: what it is for, its state, and how to get it.
    component PermissionRow: Rectangle {
        id: row
        property string name
        property string symbol
        property string title
        property string description
        property bool granted
        property int pane
        // Re-read this permission now.
        signal check
        // Its settings were opened.
        signal opened

        Layout.fillWidth: true
        implicitHeight: rowContent.implicitHeight + 28
        radius: 8
        color: Qt.rgba(SystemColors.label.r, SystemColors.label.g, SystemColors.label.b, 0.03)
        border.width: 1
        border.color: Qt.rgba(SystemColors.label.r, SystemColors.label.g, SystemColors.label.b, 0.06)

        RowLayout {
            id: rowContent
            anchors.fill: parent
            anchors.margins: 14
            spacing: 14

            Item {
                implicitWidth: 28
                implicitHeight: icon.implicitHeight
                SymbolIcon {
                    id: icon
                    anchors.centerIn: parent
                    symbol: row.symbol
                    pointSize: 18
                    color: AppPalette.navyOrWhite
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    text: row.title
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: SystemColors.label
                }
                Text {
                    Layout.fillWidth: true
                    text: row.description
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: AppPalette.secondaryText
                }
            }
            RowLayout {
                spacing: 8

                // The granted label, or the way to grant it; they fade into each other.
                Item {
                    implicitWidth: row.granted ? grantedLabel.implicitWidth : ungranted.implicitWidth
                    implicitHeight: row.granted ? grantedLabel.implicitHeight : ungranted.implicitHeight

                    RowLayout {
                        id: grantedLabel
                        objectName: row.name + "Granted"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 3
                        opacity: row.granted ? 1 : 0
                        visible: opacity > 0
                        Behavior on opacity {
                            EaseInOut {
                                duration: 300
                            }
                        }
                        SymbolIcon {
                            symbol: "checkmark.circle.fill"
                            pointSize: 11
                            color: AppPalette.green
                        }
                        Text {
                            text: "Granted"
                            font.pixelSize: 11
                            color: AppPalette.green
                        }
                    }
                    Loader {
                        id: ungranted
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        opacity: row.granted ? 0 : 1
                        visible: opacity > 0
                        Behavior on opacity {
                            EaseInOut {
                                duration: 300
                            }
                        }
                        // A settings pane to open where there is one. Keyboard
                        // access comes with the session, so that row says what
                        // to do; without a sound settings application there is
                        // nothing to open, and the poll still sees a new microphone.
                        sourceComponent: SettingsPanes.canOpen(row.pane) ? openButton
                                         : row.pane === SettingsPanes.KeyboardAccess ? advice : null
                    }
                    Component {
                        id: openButton
                        Button {
                            id: openSettings
                            objectName: row.name + "OpenSettings"
                            text: "Open Settings"
                            font.pixelSize: 11
                            topPadding: 3
                            bottomPadding: 3
                            leftPadding: 8
                            rightPadding: 8
                            focusPolicy: Qt.NoFocus
                            // A push button at the small size.
                            contentItem: Text {
                                text: openSettings.text
                                font: openSettings.font
                                color: SystemColors.label
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            background: Rectangle {
                                radius: 5
                                color: openSettings.down ? SystemColors.separator : SystemColors.controlBackground
                                border.width: 0.5
                                border.color: SystemColors.separator
                            }
                            onClicked: {
                                SettingsPanes.open(row.pane)
                                row.opened()
                            }
                        }
                    }
                    Component {
                        id: advice
                        Text {
                            objectName: row.name + "Advice"
                            text: LinuxWording.keyboardAccessAdvice
                            font.pixelSize: 11
                            color: AppPalette.secondaryText
                        }
                    }
                }
                AbstractButton {
                    objectName: row.name + "Refresh"
                    padding: 0
                    focusPolicy: Qt.NoFocus
                    contentItem: SymbolIcon {
                        symbol: "arrow.clockwise"
                        pointSize: 11
                        color: AppPalette.secondaryText
                    }
                    ToolTip.visible: hovered
                    ToolTip.text: "Refresh status"
                    ToolTip.delay: 500
                    onClicked: row.check()
                }
            }
        }
    }

    Component {
        id: tryItStep

        ColumnLayout {
            spacing: 20

            StepHeader {
                Layout.topMargin: 24
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                icon: "person.wave.2"
                title: "Give it a try!"
                subtitle: "Click the field below, then hold " + root.hotkeyName + " and speak."
            }
            TryItTextField {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                hotkey: root.hotkeyName
            }
            TipBox {
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                text: "Tip: Release the key when you're done speaking. The text will appear in the field above."
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }
}
