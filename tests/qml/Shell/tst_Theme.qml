import QtQuick
import QtTest
import "qrc:/qml/Controls"

TestCase {
    name: "Theme"

    function test_sharedGeometryIsAvailable() {
        verify(Theme.spacing > 0)
        verify(Theme.padding > 0)
    }

    function test_applicationViewsLoad() {
        const component = Qt.createComponent("qrc:/qml/Shell/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
    }
}
