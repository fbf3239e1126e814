import QtQuick
import QtQuick.Controls
import Lumbrel

// The window's six alerts. Each is up while its view-model value is set and clears it when closed.
Item {
    id: alerts

    property LibraryViewModel viewModel

    readonly property alias importAlert: importAlert
    readonly property alias enrichAlert: enrichAlert
    readonly property alias downloadAlert: downloadAlert
    readonly property alias noticeAlert: noticeAlert
    readonly property alias databaseAlert: databaseAlert
    readonly property alias removeAlert: removeAlert

    // An alert over one optional value of the view model: it opens when the value arrives, shows the
    // value it opened with, and dismissing it writes null back.
    component ValueAlert: AlertDialog {
        id: valueAlert
        property var value: null
        property var presented: null
        signal dismissed()
        function follow() {
            if (value !== null && value !== undefined) {
                presented = value
                open()
            } else if (visible) {
                close()
            }
        }
        onValueChanged: follow()
        Component.onCompleted: follow()
        onClosed: if (value !== null && value !== undefined) dismissed()
    }

    ValueAlert {
        id: importAlert
        objectName: "importAlert"
        title: LibraryWindowLogic.alertTitle("import")
        value: alerts.viewModel ? alerts.viewModel.lastImportResultValue : null
        message: presented !== null ? LibraryWindowLogic.importMessage(presented) : ""
        onDismissed: if (alerts.viewModel) alerts.viewModel.lastImportResultValue = null
    }

    ValueAlert {
        id: enrichAlert
        objectName: "enrichAlert"
        title: LibraryWindowLogic.alertTitle("enrich")
        value: alerts.viewModel ? alerts.viewModel.lastEnrichResultValue : null
        message: presented !== null ? presented : ""
        onDismissed: if (alerts.viewModel) alerts.viewModel.lastEnrichResultValue = null
    }

    ValueAlert {
        id: downloadAlert
        objectName: "downloadAlert"
        title: LibraryWindowLogic.alertTitle("download")
        value: alerts.viewModel ? alerts.viewModel.lastDownloadResultValue : null
        message: presented !== null ? presented : ""
        onDismissed: if (alerts.viewModel) alerts.viewModel.lastDownloadResultValue = null
    }

    ValueAlert {
        id: noticeAlert
        objectName: "noticeAlert"
        title: LibraryWindowLogic.alertTitle("notice")
        value: alerts.viewModel ? alerts.viewModel.errorMessageValue : null
        message: presented !== null ? presented : ""
        onDismissed: if (alerts.viewModel) alerts.viewModel.errorMessageValue = null
    }

    ValueAlert {
        id: databaseAlert
        objectName: "databaseAlert"
        title: LibraryWindowLogic.alertTitle("database")
        value: alerts.viewModel ? alerts.viewModel.databaseProblemValue : null
        message: presented !== null ? presented : ""
        buttons: [{ text: "Start New Library" }, { text: "Not Now" }]
        // The damaged file is kept either way; Return still leaves the choice to a deliberate press.
        defaultButton: 1
        onButtonClicked: (index) => {
            if (index === 0 && alerts.viewModel)
                alerts.viewModel.startStartNewLibrary()
        }
        onDismissed: if (alerts.viewModel) alerts.viewModel.databaseProblemValue = null
    }

    ValueAlert {
        id: removeAlert
        objectName: "removeAlert"
        title: LibraryWindowLogic.alertTitle("remove")
        value: alerts.viewModel ? alerts.viewModel.confirmDeleteVideoValue : null
        message: presented !== null ? LibraryWindowLogic.removeMessage(presented.title) : ""
        buttons: [{ text: "Remove", destructive: true }, { text: "Cancel" }]
        defaultButton: -1
        // The removal starts while the video still awaits confirmation; the alert closes at once.
        onButtonClicked: (index) => {
            if (index === 0 && presented !== null)
                alerts.viewModel.startDeleteVideo(presented.id)
        }
        onDismissed: if (alerts.viewModel) alerts.viewModel.confirmDeleteVideoValue = null
    }
}
