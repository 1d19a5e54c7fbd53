import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The Speech tab: the recognition language with what the choice means, the
// optional translation of the output, and where the audio goes.
SettingsTabFrame {
    id: tab

    required property Item view
    readonly property QtObject settings: view.settings
    readonly property string speechKey: settings.speechLanguageKey
    readonly property string recognitionCaption: speechKey === "auto"
        ? "Detects any of 100+ languages automatically. May be slightly slower."
        : "Optimized for " + (SpeechLanguages.lookup(speechKey) ?? SpeechLanguages.first).name
          + ". Faster since language detection is skipped."

    component LanguageRow: RowLayout {
        id: row
        property string label
        property string selectedCode
        signal picked(string key)

        Layout.fillWidth: true

        Text {
            Layout.fillWidth: true
            text: row.label
            font.pixelSize: 12
            font.weight: Font.Medium
            color: SystemColors.label
        }
        // As wide as its frame allows, up to 235, whatever language it names.
        LanguageComboBox {
            Layout.fillWidth: true
            Layout.preferredWidth: 235
            Layout.maximumWidth: 235
            selectedCode: row.selectedCode
            onPicked: key => row.picked(key)
        }
    }

    SettingsSection {
        objectName: "languageSection"
        title: "Language"
        icon: "globe"
        verticalPadding: 12

        LanguageRow {
            objectName: "recognitionRow"
            label: "Recognition"
            selectedCode: tab.settings.speechLanguageKey
            onPicked: key => tab.settings.speechLanguageKey = key
        }
        SettingsCaption {
            objectName: "recognitionCaption"
            text: tab.recognitionCaption
        }
        SettingsTip {
            objectName: "languageTip"
            iconRaise: 1
            text: "Selecting a specific language is faster and more accurate than auto-detect."
        }
    }

    SettingsSection {
        objectName: "translationSection"
        title: "Output Translation"
        icon: "character.bubble"
        verticalPadding: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Text {
                text: "Translate output to another language"
                font.pixelSize: 12
                font.weight: Font.Medium
                color: SystemColors.label
            }
            SettingsSwitch {
                objectName: "translationSwitch"
                checked: tab.settings.translationEnabled
                onToggled: tab.settings.translationEnabled = checked
            }
            Item {
                Layout.fillWidth: true
            }
        }
        LanguageRow {
            objectName: "translateToRow"
            visible: tab.settings.translationEnabled
            label: "Translate to"
            selectedCode: tab.settings.outputLanguageKey
            onPicked: key => tab.settings.outputLanguageKey = key
        }
        SettingsCaption {
            objectName: "toggleKeyHint"
            text: LinuxWording.text("Press CMD+SHIFT+T to toggle between original and translated text.")
        }
    }

    SettingsSection {
        objectName: "recognitionSection"
        title: "Speech Recognition"
        icon: "waveform"
        verticalPadding: 12

        SettingsCaption {
            text: "Cloud-based recognition. Audio is sent securely and never stored."
        }
    }
}
