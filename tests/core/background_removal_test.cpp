#include "core/background_removal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scoped_file.h"
#include "support/test_support.h"

using testing_support::ScratchDir;

// Whatever is handed over is gone once the removal object is; nothing else
// is touched.
TEST(BackgroundRemoval, HandedOverFilesAreGoneWhenItEnds) {
  ScratchDir dir;
  for (const char* name : {"a.tmp", "b.tmp", "c.tmp", "kept.tmp"}) testing_support::writeFile(dir.file(name), "x");
  {
    BackgroundRemoval removal;
    removal.remove(dir.file("a.tmp"));
    ScopedFileRemoval scoped(dir.file("b.tmp"));
    scoped.handTo(removal);
    EXPECT_TRUE(scoped.path().empty());  // no longer the scope's to remove
    ScopedFileRemoval now(dir.file("c.tmp"));
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept.tmp"});
}
