import QtQuick

// A row of thin white bars standing on the bottom edge whose heights follow
// the microphone level, highest in the middle, each with its own jitter.
Item {
    id: waveform

    property real audioLevel: 0
    property int barCount: 24
    property real maxHeight: 0
    // One fraction (0 to 1) of maxHeight per bar.
    property var barHeights: zeros(barCount)
    // The jitter of one bar in one update, uniform in [0.7, 1].
    property var randomFactor: () => 0.7 + Math.random() * 0.3

    function zeros(count) {
        return Array(count).fill(0)
    }

    function updateBarHeights(level) {
        if (level < 0.001) {
            barHeights = zeros(barCount)
            return
        }
        const x = Math.min(level * 3.5, 1.0)
        const centre = barCount * 0.5
        const heights = []
        for (let i = 0; i < barCount; ++i) {
            const distance = Math.abs(i - centre) / centre
            const envelope = (1 - distance) * 0.7 + 0.3
            heights.push(envelope * x * randomFactor())
        }
        barHeights = heights
    }

    // The bars start flat and move only when the level changes after that.
    property bool hasAppeared: false
    Component.onCompleted: hasAppeared = true
    onAudioLevelChanged: {
        if (hasAppeared)
            updateBarHeights(audioLevel)
    }

    implicitWidth: row.implicitWidth
    implicitHeight: maxHeight

    // Bars are placed by index: a Row would skip the flat ones.
    Item {
        id: row
        objectName: "waveformRow"
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        implicitWidth: waveform.barCount > 0 ? waveform.barCount * 4.5 - 2 : 0
        width: implicitWidth
        height: waveform.maxHeight

        Repeater {
            model: waveform.barCount

            Rectangle {
                required property int index
                objectName: "bar"
                x: index * (2.5 + 2)
                anchors.bottom: parent.bottom
                width: 2.5
                height: (waveform.barHeights[index] ?? 0) * waveform.maxHeight
                radius: 1.5
                color: "white"

                Behavior on height {
                    NumberAnimation {
                        duration: 80
                        easing.type: Easing.Bezier
                        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] // ease-out
                    }
                }
            }
        }
    }
}
