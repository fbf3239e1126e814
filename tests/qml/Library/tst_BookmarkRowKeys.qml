// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import LibraryScenes
import Controls

// A bookmark row in the details without a mouse: Tab reaches the row before its trash button, Return
// and an assistive tool's Press play from it, the Menu key opens its menu, Delete removes it.
TestCase {
    id: test
    name: "BookmarkRowKeys"
    when: windowShown

    property var window: null
    property var vm: null
    readonly property var opened: played.requests

    function init() {
        LibrarySeed.reset()
        played.clear()
        window = WindowRegistry.openLibraryWindow()
        verify(window)
        vm = window.viewModel
        window.requestActivate()
        tryVerify(() => window.active)
        tryVerify(() => viewModelProbe.video(vm, "v-trail") !== null && !vm.isLoading, 10000)
        LibrarySeed.addBookmark("v-trail", "b-ridge", "The ridge", 30)
        vm.selectedVideo = viewModelProbe.video(vm, "v-trail")
        tryCompare(child("bookmarkList"), "count", 1, 5000)
        waitForRendering(window.contentItem)
    }

    function cleanup() {
        window.close()
        window = null
        vm = null
    }

    function child(name) {
        const item = findChild(window.contentItem, name)
        verify(item !== null, name)
        return item
    }

    function row() {
        return child("bookmarkList").itemAt(0)
    }

    function test_theRowIsNamedAndTabReachesItBeforeItsButton() {
        const bookmark = row()
        compare(accessibility.name(bookmark), "0:30 The ridge")
        compare(accessibility.role(bookmark), "ListItem")
        const trash = findChild(bookmark, "bookmarkDelete")
        compare(accessibility.name(trash), "Delete Bookmark 0:30")
        bookmark.forceActiveFocus(Qt.TabFocusReason)
        verify(bookmark.activeFocus)
        LibrarySeed.keyClick(window, Qt.Key_Tab)
        tryVerify(() => trash.activeFocus, 5000)
    }

    function test_returnAndPressPlayFromTheBookmark_data() {
        return [{ tag: "Return" }, { tag: "Press" }]
    }
    function test_returnAndPressPlayFromTheBookmark(data) {
        const bookmark = row()
        if (data.tag === "Return") {
            bookmark.forceActiveFocus(Qt.TabFocusReason)
            LibrarySeed.keyClick(window, Qt.Key_Return)
        } else {
            verify(accessibility.press(bookmark))
        }
        tryCompare(opened, "length", 1, 5000)
        compare(opened[0].videoId, "v-trail")
        compare(opened[0].startTime, 30)
    }

    function test_theMenuKeyOpensTheMenuAndDeleteRemoves() {
        const bookmark = row()
        bookmark.forceActiveFocus(Qt.TabFocusReason)
        LibrarySeed.keyClick(window, Qt.Key_Menu)
        const menu = findChild(bookmark, "bookmarkMenu")
        tryVerify(() => menu.opened, 5000)
        LibrarySeed.keyClick(window, Qt.Key_Escape)
        tryVerify(() => !menu.visible, 5000)
        bookmark.forceActiveFocus(Qt.TabFocusReason)
        LibrarySeed.keyClick(window, Qt.Key_Delete)
        tryCompare(child("bookmarkList"), "count", 0, 5000)
        compare(LibrarySeed.bookmarkIds("v-trail"), [])
        compare(opened.length, 0)
    }
}
