import QtQuick 2.0
import org.shotcut.qml 1.0

// Shotcut's entry for the tavrik frei0r plug-in: its name in the filter
// list, the words its search finds it by, and the controls' file.
Metadata {
    type: Metadata.Filter
    name: qsTr('Grain (tavrik)')
    keywords: qsTr('grain noise film dither banding texture', 'search keywords for the tavrik grain video filter') + ' tavrik'
    objectName: 'tavrik'
    mlt_service: 'frei0r.tavrik'
    qml: 'ui.qml'
}
