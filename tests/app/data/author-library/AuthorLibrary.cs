// A library of the content author's own that the author's scripts use; the
// missing-assembly test leaves it out of the data folder.
namespace AuthorTools {

public static class Greeting {
  public static string Text() { return "hello from the author's library"; }
}

}  // namespace AuthorTools
