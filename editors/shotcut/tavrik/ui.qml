import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

// The controls of the tavrik grain filter. frei0r hands the plug-in values
// from 0 to 1 and the plug-in rounds 7 x value to the mode and 256 x value
// to a strength, so the mode k is stored as k / 7 and a strength s as
// s / 256: each setting reaches the filter exactly.
Item {
    property string paramMode: '0'
    property string paramLuma: '1'
    property string paramChroma: '2'
    property var allParams: [paramMode, paramLuma, paramChroma]
    // The presets of `tavrik --preset`: Gaussian white grain (mode 5) whose
    // luma standard deviation is 1, 2 and 4 8-bit codes; chroma gets half.
    property var presets: [
        {"name": qsTr('Light'), "luma": 19, "chroma": 10},
        {"name": qsTr('Medium'), "luma": 37, "chroma": 19},
        {"name": qsTr('Heavy'), "luma": 75, "chroma": 38}
    ]
    property int defaultMode: 5
    property int defaultLuma: 37
    property int defaultChroma: 19

    function setSettings(mode, luma, chroma) {
        filter.set(paramMode, mode / 7);
        filter.set(paramLuma, luma / 256);
        filter.set(paramChroma, chroma / 256);
    }

    function setControls() {
        modeCombo.currentIndex = Math.round(filter.getDouble(paramMode) * 7);
        lumaSlider.value = Math.round(filter.getDouble(paramLuma) * 256);
        chromaSlider.value = Math.round(filter.getDouble(paramChroma) * 256);
    }

    width: 350
    height: 150
    Component.onCompleted: {
        filter.blockSignals = true;
        if (filter.isNew) {
            for (var i = 0; i < presets.length; ++i) {
                setSettings(5, presets[i].luma, presets[i].chroma);
                filter.savePreset(allParams, presets[i].name);
            }
            setSettings(defaultMode, defaultLuma, defaultChroma);
            filter.savePreset(allParams);
        }
        filter.blockSignals = false;
        setControls();
    }

    GridLayout {
        columns: 3
        anchors.fill: parent
        anchors.margins: 8

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            Layout.columnSpan: 2
            parameters: allParams
            onPresetSelected: setControls()
        }

        Label {
            text: qsTr('Mode')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: modeCombo

            implicitWidth: 200
            model: [qsTr('Off'), qsTr('Temporal dither'), qsTr('Uniform white'), qsTr('Uniform fine'), qsTr('Uniform soft'), qsTr('Gaussian white'), qsTr('Gaussian fine'), qsTr('Gaussian soft')]
            onActivated: filter.set(paramMode, currentIndex / 7)
        }

        Shotcut.UndoButton {
            onClicked: {
                modeCombo.currentIndex = defaultMode;
                filter.set(paramMode, defaultMode / 7);
            }
        }

        Label {
            text: qsTr('Luma strength')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: lumaSlider

            minimumValue: 0
            maximumValue: 256
            decimals: 0
            onValueChanged: filter.set(paramLuma, Math.round(value) / 256)
        }

        Shotcut.UndoButton {
            onClicked: lumaSlider.value = defaultLuma
        }

        Label {
            text: qsTr('Chroma strength')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: chromaSlider

            minimumValue: 0
            maximumValue: 256
            decimals: 0
            onValueChanged: filter.set(paramChroma, Math.round(value) / 256)
        }

        Shotcut.UndoButton {
            onClicked: chromaSlider.value = defaultChroma
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        target: filter
    }
}
