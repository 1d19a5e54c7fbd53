import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The frame of the Account, General and Speech tabs: their sections one under
// the other, 20 apart, scrolling when the window is too short for them. While
// they do not fit, the scroll bar stays in view (not only while scrolling), so
// it shows that there is more below; the sections then make room for it.
ScrollView {
    id: frame

    default property alias sections: column.data
    readonly property bool overflows: contentHeight > availableHeight

    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 16
    clip: true
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    ScrollBar.vertical.policy: overflows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

    ColumnLayout {
        id: column
        x: 4
        y: 8
        width: frame.availableWidth - 8 - (frame.overflows ? frame.ScrollBar.vertical.width : 0)
        spacing: 20
    }
}
