import QtQuick

// Stands in for the view of the same name until it arrives with its own change.
Item {
    property var viewModel
}
