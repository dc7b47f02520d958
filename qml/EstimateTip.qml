import QtQuick 2.15
import QtQuick.Controls 2.15

// The tool tip of a row's gauge: the time the charge has left, and a small
// chart of the level against time (the current discharge, or the last 24
// hours), drawn as steps, with gaps where the level was not followed. It
// asks `history` (the native level history) for the words whenever the
// device's history changes, and for the chart when the tip opens and every
// 30 s while it is open. The tip itself is made only while it is open: a
// row costs a few properties until then.
Item {
    id: tip
    anchors.fill: parent

    property QtObject history: null
    property string deviceId: ""
    // Whether the gauge is hovered or has the keyboard focus.
    property bool shown: false
    // The estimate in words, empty while there is none; also the gauge's
    // accessible description.
    property string estimateText: ""
    property var segments: []
    readonly property bool open: shown && history !== null
    // The open tool tip, or null.
    readonly property QtObject popup: loader.item

    function refresh() {
        estimateText = history ? history.estimateText(deviceId) : ""
        if (!open)
            return
        var chart = history.chart(deviceId)
        segments = chart && chart.segments ? chart.segments : []
    }

    onOpenChanged: refresh()
    onHistoryChanged: refresh()
    onDeviceIdChanged: refresh()
    Component.onCompleted: refresh()

    Connections {
        target: tip.history
        ignoreUnknownSignals: true
        function onChanged(changedId) {
            if (changedId === tip.deviceId)
                tip.refresh()
        }
    }

    Timer {
        interval: 30000
        repeat: true
        running: tip.open
        onTriggered: tip.refresh()
    }

    Loader {
        id: loader
        anchors.fill: parent
        active: tip.open
        sourceComponent: ToolTip {
            objectName: "estimatePopup"
            visible: true
            delay: 300
            font.family: "Source Han Sans"

            contentItem: Column {
                spacing: 4

                Text {
                    objectName: "estimateText"
                    text: tip.estimateText !== "" ? tip.estimateText : qsTr("尚无估计")
                    textFormat: Text.PlainText
                    font.family: "Source Han Sans"
                }

                Canvas {
                    id: plot
                    objectName: "estimateChart"
                    width: 160
                    height: 56
                    property var segments: tip.segments
                    onSegmentsChanged: requestPaint()

                    onPaint: {
                        var ctx = getContext("2d")
                        ctx.reset()
                        // 100 % and 0 %.
                        ctx.strokeStyle = "#c8cdd2"
                        ctx.lineWidth = 1
                        ctx.beginPath()
                        ctx.moveTo(0, 0.5)
                        ctx.lineTo(width, 0.5)
                        ctx.moveTo(0, height - 0.5)
                        ctx.lineTo(width, height - 0.5)
                        ctx.stroke()
                        ctx.strokeStyle = "#1e6fd9"
                        ctx.lineWidth = 2
                        for (var s = 0; s < segments.length; ++s) {
                            var points = segments[s]
                            ctx.beginPath()
                            for (var i = 0; i < points.length; ++i) {
                                var x = 1 + points[i][0] * (width - 2)
                                var y = 2 + (1 - points[i][1] / 100) * (height - 4)
                                if (i === 0)
                                    ctx.moveTo(x, y)
                                else
                                    ctx.lineTo(x, y)
                            }
                            ctx.stroke()
                        }
                    }
                }

                Text {
                    objectName: "estimateSpan"
                    text: tip.estimateText !== "" ? qsTr("本次放电") : qsTr("近 24 小时")
                    textFormat: Text.PlainText
                    font.family: "Source Han Sans"
                    font.pixelSize: 10
                    color: "#747576"
                }
            }
        }
    }
}
