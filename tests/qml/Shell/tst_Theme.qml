import QtQuick
import QtTest
import Controls

TestCase {
    name: "Theme"

    function test_sharedGeometryIsAvailable() {
        verify(Theme.spacing > 0)
        verify(Theme.padding > 0)
    }

    function test_applicationViewsLoad() {
        for (const url of ["qrc:/qml/Library/LibraryWindow.qml", "qrc:/qml/Player/VideoPlayerWindow.qml"]) {
            const component = Qt.createComponent(url)
            compare(component.status, Component.Ready, component.errorString())
        }
    }
}
