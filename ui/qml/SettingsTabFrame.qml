import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The frame of the Account, General and Speech tabs: their sections one under
// the other, 20 apart, scrolling when the window is too short for them.
ScrollView {
    id: frame

    default property alias sections: column.data

    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 16
    clip: true
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    ColumnLayout {
        id: column
        x: 4
        y: 8
        width: frame.availableWidth - 8
        spacing: 20
    }
}
