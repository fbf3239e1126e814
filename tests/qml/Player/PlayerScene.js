// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Opens a player window for a request, shown, with its model made the way the application's window
// registry makes it.
function open(testCase, request) {
    const window = fixtures.playerWindow(request)
    testCase.verify(window !== null)
    window.show()
    window.requestActivate()
    testCase.tryVerify(() => window.appeared)
    return window
}

function findChild(item, name) {
    if (!item)
        return null
    if (item.objectName === name)
        return item
    const children = item.children || []
    for (let i = 0; i < children.length; ++i) {
        const found = findChild(children[i], name)
        if (found)
            return found
    }
    return null
}
