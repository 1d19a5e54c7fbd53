import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Velmora

// A popover that opens under its control, holding `content` in a frame of
// contentWidth × contentHeight. It stays inside the control's window when it
// fits below the control, flips above it when only that fits, and otherwise
// opens as a popup window of its own next to the control on the screen. A
// click outside or Escape closes it and reports dismissed(); the owner then
// sets `open` back to false. A click on the control itself is the control's:
// it toggles `open`.
Item {
    id: popover

    required property Item anchor
    property bool open: false
    property Component content
    property real contentWidth: 200
    property real contentHeight: 200
    // Where the open popover is: "below" or "above" inside the window, or "window".
    readonly property string placement: d.placement
    // The shown content, for its owner's keyboard handling and tests.
    readonly property Item contentItem: d.placement === "window" ? ownWindowContent.item : inWindowContent.item

    signal dismissed

    readonly property real gap: 6

    visible: false

    QtObject {
        id: d
        property string placement: ""

        function place() {
            const window = popover.anchor.Window.window
            const top = popover.anchor.mapToItem(null, 0, 0).y
            const bottom = top + popover.anchor.height
            if (window && window.height - bottom - popover.gap >= popover.contentHeight)
                return "below"
            if (window && top - popover.gap >= popover.contentHeight)
                return "above"
            return "window"
        }

        function show() {
            placement = place()
            if (placement === "window") {
                placeOwnWindow()
                ownWindow.show()
            } else {
                inWindow.open()
            }
        }

        function hide() {
            inWindow.close()
            ownWindow.hide()
            placement = ""
        }

        // Below the control on its screen, else above it; kept on the screen.
        function placeOwnWindow() {
            const anchor = popover.anchor
            const screen = anchor.Window.window ? anchor.Window.window.screen : null
            const left = screen ? screen.virtualX : 0
            const top = screen ? screen.virtualY : 0
            const right = left + (screen ? screen.width : 1e6)
            const bottom = top + (screen ? screen.height : 1e6)
            const below = anchor.mapToGlobal((anchor.width - popover.contentWidth) / 2, anchor.height + popover.gap)
            const above = anchor.mapToGlobal(0, -popover.gap - popover.contentHeight)
            const y = below.y + popover.contentHeight <= bottom ? below.y : Math.max(top, above.y)
            ownWindow.x = Math.round(Math.max(left, Math.min(below.x, right - popover.contentWidth)))
            ownWindow.y = Math.round(y)
        }
    }

    onOpenChanged: open ? d.show() : d.hide()
    Component.onCompleted: if (open) d.show()

    component Frame: Rectangle {
        color: SystemColors.windowBackground
        border.color: SystemColors.separator
        border.width: 1
    }

    Popup {
        id: inWindow
        parent: popover.anchor
        x: Math.round((popover.anchor.width - width) / 2)
        y: d.placement === "above" ? -popover.gap - height : popover.anchor.height + popover.gap
        width: popover.contentWidth
        height: popover.contentHeight
        margins: 4
        padding: 0
        focus: true
        // A press on the control must not close it here: the click would
        // then open it again.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        background: Frame {
            radius: 10
        }
        contentItem: Loader {
            id: inWindowContent
            objectName: "popoverContent"
            active: inWindow.visible
            focus: true
            sourceComponent: popover.content
        }
        onClosed: {
            if (popover.open && d.placement !== "window") {
                d.placement = ""
                popover.dismissed()
            }
        }
    }

    PopoverWindow {
        id: ownWindow
        transientParent: popover.anchor.Window.window
        width: popover.contentWidth
        height: popover.contentHeight
        color: SystemColors.windowBackground

        Frame {
            anchors.fill: parent
            Loader {
                id: ownWindowContent
                objectName: "popoverContent"
                anchors.fill: parent
                anchors.margins: 1
                active: ownWindow.visible
                focus: true
                sourceComponent: popover.content
            }
        }
        onDismissed: {
            d.placement = ""
            if (popover.open)
                popover.dismissed()
        }
    }
}
