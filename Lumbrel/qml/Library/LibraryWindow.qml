import QtQuick
import QtQuick.Controls
import Lumbrel
import Shell

// A "library" window: its own view model, the application's menus and the library's content.
ApplicationWindow {
    id: window

    required property LibraryViewModel viewModel

    // Where the screen has room (the window registry fits them to a smaller screen's free area). Wide
    // enough for the sidebar, the detail column and the inspector at their least widths with their
    // content; tall enough for the inspector's empty state and a row of cells.
    width: 1200
    height: 800
    minimumWidth: 880
    minimumHeight: 560
    visible: true
    title: "Lumbrel"

    menuBar: LibraryMenuBar {}

    ContentView {
        objectName: "contentView"
        anchors.fill: parent
        // The detail column's Return, Delete and Escape need the focus inside the content from the start.
        focus: true
        viewModel: window.viewModel
    }

    // The saved player windows come back once per process, a moment after the first window shows.
    Timer {
        interval: 500
        running: window.visible && !WindowRegistry.sessionsRestored
        onTriggered: WindowRegistry.restoreSessions()
    }
}
