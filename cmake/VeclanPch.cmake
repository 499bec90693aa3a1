# One precompiled header of the Qt classes the program and its tests use most, built once and
# reused by every target that links Qt: parsing Qt's headers is most of the build time.
add_library(veclan_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
# Only Qt Core's definitions: every user has them, and GCC refuses a header built with a
# definition that its user lacks. The other modules give just their include folders.
target_link_libraries(veclan_pch PUBLIC Qt6::Core)
foreach(module Gui Widgets Network)
    get_target_property(_dirs Qt6::${module} INTERFACE_INCLUDE_DIRECTORIES)
    target_include_directories(veclan_pch SYSTEM PRIVATE ${_dirs})
endforeach()
target_precompile_headers(veclan_pch PRIVATE
    <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QTimer>
    <QtCore/QFile> <QtCore/QProcess> <QtCore/QRegularExpression>
    <QtNetwork/QTcpServer> <QtNetwork/QTcpSocket>
    <QtWidgets/QWidget> <QtWidgets/QMainWindow> <QtWidgets/QTextEdit>
    <memory> <string> <vector> <array> <optional> <functional>)

function(veclan_use_pch target)
    if(VECLAN_PCH)
        target_precompile_headers(${target} REUSE_FROM veclan_pch)
    endif()
endfunction()
