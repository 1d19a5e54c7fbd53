import QtQuick
import QtQuick.Shapes
import Velmora

// The content of the floating recording panel: "Listening…" with a pulsing
// red dot over a faint live waveform, "Processing…" with a spinner, or the
// engine's error in orange.
Item {
    id: pill

    // An object with a `state` property (EngineState) and one with an
    // `audioLevel` property (0 to 1).
    required property QtObject engine
    required property QtObject audioRecorder

    readonly property color bgColorListening: Qt.rgba(0, 0, 0, 229 / 255)
    readonly property color bgColorProcessing: Qt.rgba(0, 0, 0, 229 / 255)
    readonly property color borderColor: Qt.rgba(0.2, 0.2, 0.2, 0.8)
    readonly property color dotColor: Qt.rgba(239 / 255, 68 / 255, 68 / 255, 1)
    readonly property color spinnerColor: Qt.rgba(0.7, 0.7, 0.7, 1)
    readonly property color warningColor: Qt.rgba(1, 149 / 255, 0, 1)
    // Of both looks; the panel cuts itself to this shape when nothing composites the screen.
    readonly property real cornerRadius: 20
    property real dotOpacity: 1.0
    property real spinnerRotation: 0

    // Null-safe: a pill that is being deleted may outlive the objects it shows.
    readonly property bool isError: engine?.state.isError ?? false
    readonly property bool isTranscribing: engine?.state.isTranscribing ?? false

    // Changes of the transcribing flag animate; its first value does not.
    property bool hasAppeared: false
    Component.onCompleted: hasAppeared = true

    implicitWidth: isError ? errorPill.width : listeningPill.width
    implicitHeight: isError ? errorPill.height : listeningPill.height

    component EaseInOut: NumberAnimation {
        duration: 150
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
    }

    SequentialAnimation {
        running: true
        loops: Animation.Infinite

        EaseInOut {
            target: pill
            property: "dotOpacity"
            to: 0.2
            duration: 600
        }
        EaseInOut {
            target: pill
            property: "dotOpacity"
            to: 1.0
            duration: 600
        }
    }

    NumberAnimation {
        id: spin
        target: pill
        property: "spinnerRotation"
        from: 0
        to: 360
        duration: 800
        loops: Animation.Infinite
    }

    onIsTranscribingChanged: {
        if (!hasAppeared)
            return
        if (isTranscribing) {
            spin.start()
        } else {
            spin.stop()
            spinnerRotation = 0
        }
    }

    Item {
        id: listeningPill
        objectName: "listeningPill"
        visible: !pill.isError
        width: 140
        height: content.height + 20

        Rectangle {
            anchors.fill: parent
            radius: pill.cornerRadius
            color: pill.isTranscribing ? pill.bgColorProcessing : pill.bgColorListening

            Behavior on color {
                enabled: pill.hasAppeared
                ColorAnimation {
                    duration: 200
                    easing.type: Easing.Bezier
                    easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
                }
            }
        }

        // The bars lie inside the rounded shape (the 106-point row is centred
        // and its outer bars are short), so a rectangular clip is enough.
        Item {
            id: waveformLayer
            anchors.fill: parent
            clip: true
            opacity: pill.isTranscribing ? 0 : 1

            Behavior on opacity {
                enabled: pill.hasAppeared
                EaseInOut {}
            }

            Loader {
                anchors.fill: parent
                active: waveformLayer.opacity > 0
                sourceComponent: WaveformView {
                    objectName: "waveform"
                    opacity: 0.2
                    audioLevel: pill.audioRecorder?.audioLevel ?? 0
                    barCount: 24
                    maxHeight: listeningPill.height
                }
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: pill.cornerRadius
            color: "transparent"
            border.width: 1
            border.color: pill.borderColor
        }

        Row {
            id: content
            anchors.centerIn: parent
            spacing: pill.isTranscribing ? 6 : 0

            Behavior on spacing {
                enabled: pill.hasAppeared
                EaseInOut {}
            }

            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: 10
                height: 10

                Item {
                    objectName: "dot"
                    anchors.fill: parent
                    opacity: pill.isTranscribing ? 0 : 1

                    Behavior on opacity {
                        enabled: pill.hasAppeared
                        EaseInOut {}
                    }

                    Rectangle {
                        anchors.centerIn: parent
                        width: 8
                        height: 8
                        radius: 4
                        color: pill.dotColor
                        opacity: pill.dotOpacity
                    }
                }

                Shape {
                    objectName: "spinner"
                    anchors.fill: parent
                    rotation: pill.spinnerRotation
                    opacity: pill.isTranscribing ? 1 : 0

                    Behavior on opacity {
                        enabled: pill.hasAppeared
                        EaseInOut {}
                    }

                    ShapePath {
                        strokeColor: pill.spinnerColor
                        strokeWidth: 1.5
                        fillColor: "transparent"
                        capStyle: ShapePath.FlatCap

                        PathAngleArc {
                            centerX: 5
                            centerY: 5
                            radiusX: 5
                            radiusY: 5
                            startAngle: 0
                            sweepAngle: 0.7 * 360
                        }
                    }
                }
            }

            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: widest.implicitWidth
                height: widest.implicitHeight

                // Reserves the width of the longer word so the pill does not move.
                Text {
                    id: widest
                    text: "Processing…"
                    color: "transparent"
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }

                Text {
                    objectName: "label"
                    anchors.centerIn: parent
                    text: pill.isTranscribing ? "Processing…" : "Listening…"
                    color: "white"
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
            }
        }
    }

    Rectangle {
        id: errorPill
        objectName: "errorPill"
        visible: pill.isError
        width: 400
        height: errorColumn.height + 20
        radius: pill.cornerRadius
        color: Qt.rgba(0.3, 0.15, 0, 0.9)
        border.width: 1
        border.color: Qt.rgba(pill.warningColor.r, pill.warningColor.g, pill.warningColor.b, 0.5)

        Column {
            id: errorColumn
            x: 16
            y: 10
            width: parent.width - 32
            spacing: 4

            SymbolIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: "exclamationmark.triangle.fill"
                pointSize: 12
                color: pill.warningColor
            }

            Text {
                objectName: "errorMessage"
                width: parent.width
                text: LinuxWording.text(pill.engine?.state.message ?? "")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 4
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                color: pill.warningColor
                font.pixelSize: 12
                font.weight: Font.Medium
            }
        }
    }
}
