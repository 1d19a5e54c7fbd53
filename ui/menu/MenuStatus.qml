import QtQuick
import Velmora

// Velmora's status in a few words and its colour, as the menu's header shows
// it and the tray icon's tooltip names it:
//   MenuStatus { id: status; engine: …; authState: … }
//   Text { text: status.text; color: status.color }
QtObject {
    // Publishes state and isMicrophoneGranted.
    property QtObject engine
    // Publishes isLoggedIn.
    property QtObject authState

    readonly property var status: {
        const state = engine?.state;
        if (!(authState?.isLoggedIn ?? false))
            return ["Sign in to use Velmora", SystemColors.gray];
        if (state?.isRecording)
            return ["Listening…", SystemColors.red];
        if (state?.isTranscribing)
            return ["Transcribing…", SystemColors.orange];
        if (state?.isError)
            return ["Ready", SystemColors.gray];
        return engine?.isMicrophoneGranted ? ["Ready", AppPalette.green] : ["Microphone required", SystemColors.orange];
    }
    readonly property string text: status[0]
    readonly property color color: status[1]
}
