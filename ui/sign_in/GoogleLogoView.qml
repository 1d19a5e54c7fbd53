import QtQuick

// Google's four-colour "G", drawn in code: four quarter wedges (blue right,
// green bottom, yellow left, red top) hollowed into a ring by a white disc,
// and a blue bar from just left of the centre to the ring's right edge.
Canvas {
    id: canvas

    implicitWidth: 18
    implicitHeight: 18
    renderStrategy: Canvas.Immediate

    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const cx = width / 2
        const cy = height / 2
        const r = Math.min(width, height) / 2
        // y grows downward, so growing angles turn clockwise on screen.
        const wedges = [["#4285F4", -Math.PI / 4], ["#34A853", Math.PI / 4],
                        ["#FBBC05", 3 * Math.PI / 4], ["#EA4335", 5 * Math.PI / 4]]
        for (const [colour, start] of wedges) {
            ctx.beginPath()
            ctx.arc(cx, cy, r, start, start + Math.PI / 2, false)
            ctx.lineTo(cx, cy)
            ctx.closePath()
            ctx.fillStyle = colour
            ctx.fill()
        }
        ctx.beginPath()
        ctx.arc(cx, cy, 0.58 * r, 0, 2 * Math.PI, false)
        ctx.closePath()
        ctx.fillStyle = "white"
        ctx.fill()
        ctx.fillStyle = "#4285F4"
        ctx.fillRect(cx - 1, cy - 0.12 * r, r + 1, 0.24 * r)
    }
}
