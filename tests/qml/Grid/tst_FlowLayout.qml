// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import Controls

// The tag chips' layout on screen: the Flow places its children where the row rule says, and a
// chip's remove button reports once.
Item {
    id: scene
    width: 600
    height: 400

    Component {
        id: box
        Rectangle { color: "steelblue" }
    }
    Component {
        id: flowComponent
        FlowLayout {}
    }
    Component {
        id: chipComponent
        TagChip {}
    }

    TestCase {
        name: "FlowLayout"
        when: windowShown

        function layout(sizes, width) {
            const flow = createTemporaryObject(flowComponent, scene)
            if (width !== undefined)
                flow.width = width
            const children = []
            for (const size of sizes)
                children.push(box.createObject(flow, { width: size[0], height: size[1] }))
            flow.forceLayout()
            return { flow: flow, children: children }
        }

        function places(children) {
            return children.map(child => [child.x, child.y])
        }

        function test_theExamples_data() {
            return [
                { tag: "three chips in 120", sizes: [[50, 20], [50, 20], [50, 20]], width: 120,
                  places: [[0, 0], [56, 0], [0, 26]], height: 46 },
                { tag: "an edge exactly on 106 stays", sizes: [[50, 20], [50, 20], [50, 20]], width: 106,
                  places: [[0, 0], [56, 0], [0, 26]], height: 46 },
                { tag: "zero width: a row each", sizes: [[50, 20], [50, 20], [50, 20]], width: 0,
                  places: [[0, 0], [0, 26], [0, 52]], height: 72 },
                { tag: "the tallest child sets the next row", sizes: [[50, 20], [50, 30], [50, 20]], width: 106,
                  places: [[0, 0], [56, 0], [0, 36]], height: 56 },
                { tag: "a wide child moves to its own row", sizes: [[50, 20], [300, 20], [50, 20]], width: 120,
                  places: [[0, 0], [0, 26], [0, 52]], height: 72 },
                { tag: "no width proposed wraps at 240", sizes: [[56, 20], [56, 20], [56, 20], [56, 20]],
                  width: undefined, places: [[0, 0], [62, 0], [124, 0], [0, 26]], height: 46 },
                { tag: "no children", sizes: [], width: 120, places: [], height: 0 },
            ]
        }

        function test_theExamples(data) {
            const laid = layout(data.sizes, data.width)
            compare(places(laid.children), data.places)
            compare(laid.flow.implicitHeight, data.height)
            compare(laid.flow.width, data.width === undefined ? 240 : data.width)
            // Children keep their own size.
            for (let i = 0; i < data.sizes.length; ++i)
                compare([laid.children[i].width, laid.children[i].height], data.sizes[i])
        }

        // Chips of many widths at many widths: the Flow agrees with the row rule everywhere.
        function test_theFlowFollowsTheRowRule() {
            const sizes = []
            for (let i = 0; i < 17; ++i)
                sizes.push([20 + (i * 37) % 90, 16 + (i * 7) % 14])
            for (const width of [0, 45, 100, 106, 160, 240, 333, 1000]) {
                const laid = layout(sizes, width)
                const rows = FlowLayoutRows.rows(sizes.map(s => ({ width: s[0], height: s[1] })), width, 6)
                compare(places(laid.children), rows.frames.map(f => [f.x, f.y]), "width " + width)
                compare(laid.flow.implicitHeight, rows.height, "width " + width)
            }
        }

        function test_aChipsRemoveButtonReportsOnce() {
            const chip = createTemporaryObject(chipComponent, scene, { label: "<i>Fav</i>" })
            const label = findChild(chip, "tagChipLabel")
            compare(label.text, "<i>Fav</i>")
            compare(label.textFormat, Text.PlainText)
            let removed = 0
            chip.remove.connect(() => ++removed)
            mouseClick(findChild(chip, "tagChipRemove"))
            compare(removed, 1)
            compare(chip.label, "<i>Fav</i>")
        }
    }
}
