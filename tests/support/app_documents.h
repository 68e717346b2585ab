// A document window with its image window, as handles without widgets,
// attached to an interchange file: what the application tests of the
// document code open.
#ifndef RASTO_TESTS_SUPPORT_APP_DOCUMENTS_H
#define RASTO_TESTS_SUPPORT_APP_DOCUMENTS_H

#include <gtest/gtest.h>

#include "rasto/core/document.h"

namespace appdocuments {

// Makes the two handles and the document objects and attaches `file`;
// `sourcePath` may be null.
inline rasto::Status attachDocument(const char* file, const char* sourcePath, rasto::Hwnd& doc,
                                    rasto::Hwnd& image)
{
    doc = rasto::createWindowHandle(nullptr, 0);
    image = rasto::createWindowHandle(nullptr, doc);
    rasto::setWindowWord(doc, rasto::kWordImageWindow, image);
    EXPECT_EQ(rasto::createDocumentObject(doc, 400, 300), rasto::Status::Ok);
    EXPECT_EQ(rasto::createImageObject(doc, image), rasto::Status::Ok);
    return rasto::attachImageFile(image, file, sourcePath);
}

// Frees the document (deleting its file) and both handles; zeroes them.
inline void closeDocument(rasto::Hwnd& doc, rasto::Hwnd& image)
{
    if (doc != 0) {
        rasto::freeDocument(doc);
        rasto::destroyWindowHandle(image);
        rasto::destroyWindowHandle(doc);
        doc = image = 0;
    }
}

} // namespace appdocuments

#endif
