/*
 * Supplies fixed word lists to code that puts together sample names, conferences and messages.
 * Each function owns one list as a function-local static, fills it on its first call and from then
 * on returns a reference to that same vector. The functions share no state and can be called in
 * any order, even while other globals are still being initialised. The entries are views of string
 * literals, so the text itself is never copied. Some lists are bound by the widths of the fields
 * their words end up in, and nothing here checks those widths at run time.
 */
#include "sample_words.h"

namespace qwk::sample::words {

// The returned reference stays valid until the static objects are destroyed at program exit. A
// copied entry is not even bound to the vector, because the literal behind it lives as long as the
// program. A static object finished before the first call is destroyed after the list, so its
// destructor must not read the list.
const std::vector<std::string_view>& FirstNames() {
  // The language runs this initialiser once, even when several threads make the first call
  // together; the others wait for it. Should the vector's allocation throw, the list counts as not
  // built and the next call tries again. After that the list is const, so readers need no lock.
  static const std::vector<std::string_view> names = {
      "John",  "Mary",   "Bob",     "Linda", "Mike",   "Susan", "Dave",  "Karen", "Steve",
      "Nancy", "Paul",   "Betty",   "Mark",  "Helen",  "Tom",   "Sandy", "Jim",   "Carol",
      "Gary",  "Ruth",   "Larry",   "Donna", "Frank",  "Joyce", "Scott", "Diane", "Eric",
      "Gail",  "Roger",  "Peggy",   "Wayne", "Lois",   "Keith", "Ellen", "Terry", "Janet",
      "Carl",  "Brenda", "Dennis",  "Laura", "Walter", "Kim",   "Henry", "Anne",  "Ralph",
      "Chris", "Pat",    "Leonard", "Jean",  "Howard", "Rita",  "Fred",  "Irene", "Ray"};
  // The vector goes out by reference, so a call after the first costs little more than a check
  // that the list exists. A caller that writes auto instead of const auto& copies all 54 views,
  // though not their characters.
  return names;
}

// First and last names are separate lists so that they can be combined freely: 54 first names and
// 64 last names give 3456 pairs. "Scott" and "Howard" stand in both, so a pair such as "Scott
// Scott" can come up, and a bare word does not tell which list it came from.
const std::vector<std::string_view>& LastNames() {
  // The longest entry is "Richardson" with 10 characters and the longest first name is "Leonard"
  // with 7. Joined by a blank they make 18, which fits the 25 bytes a QWK message header has for a
  // name. Check this sum again when adding a longer name to either list.
  static const std::vector<std::string_view> names = {
      "Smith",   "Johnson", "Miller", "Davis",    "Wilson", "Moore",   "Taylor",  "Thomas",
      "Jackson", "White",   "Harris", "Martin",   "Clark",  "Lewis",   "Walker",  "Hall",
      "Allen",   "Young",   "King",   "Wright",   "Hill",   "Scott",   "Green",   "Adams",
      "Baker",   "Nelson",  "Carter", "Mitchell", "Turner", "Parker",  "Collins", "Edwards",
      "Stewart", "Morris",  "Murphy", "Cook",     "Rogers", "Morgan",  "Cooper",  "Peterson",
      "Reed",    "Bailey",  "Bell",   "Kelly",    "Howard", "Ward",    "Cox",     "Richardson",
      "Wood",    "Watson",  "Brooks", "Bennett",  "Gray",   "Hughes",  "Price",   "Sanders",
      "Myers",   "Long",    "Ross",   "Foster",   "Powell", "Jenkins", "Perry",   "Russell"};
  return names;
}

// A topic is display text and not a file name: "OS/2" holds a slash, and others such as "Sound
// Cards" hold a blank.
const std::vector<std::string_view>& Topics() {
  // Several entries use the full 11 characters, "Programming" and "Photography" among them, so
  // there is no room to spare. Mind the commas when editing: two literals without one between them
  // are joined without an error, and "Photography" "Woodworking" would become a single topic of 22
  // characters.
  static const std::vector<std::string_view> topics = {
      "General",     "Programming", "C Echo",     "Pascal",    "Assembler",   "Basic",
      "Hardware",    "Modems",      "BBS Ads",    "For Sale",  "Ham Radio",   "Sci-Fi",
      "Movies",      "Music",       "Politics",   "Cooking",   "Gardening",   "Games",
      "OS/2",        "Unix",        "Windows",    "DOS Help",  "Networks",    "Graphics",
      "Sound Cards", "Printers",    "Virus Info", "Shareware", "Sysops",      "QWK Readers",
      "Genealogy",   "Astronomy",   "Aviation",   "Cars",      "Motorcycles", "Boating",
      "Fishing",     "Camping",     "Pets",       "Health",    "Fitness",     "Books",
      "Writers",     "History",     "Science",    "Math",      "Jokes",       "Trivia",
      "Chess",       "Sports",      "Baseball",   "Football",  "Photography", "Woodworking",
      "Electronics", "Investing",   "Jobs",       "Legal",     "Religion",    "Teens"};
  return topics;
}

// The blank belongs to the tag, so a topic and a tag are joined without a separator. "Programming"
// and " FDN" give "Programming FDN", 11 + 4 = 15 characters, which is just the limit.
const std::vector<std::string_view>& Networks() {
  // A tag of four letters would be 5 characters with its blank and bring the longest topics to 16,
  // so a longer tag is possible only if the topics get shorter.
  static const std::vector<std::string_view> networks = {"", " FDN", " ILK", " RIM", " ITL"};
  return networks;
}

// The texts carry no "Re: " of their own; the limit on their length leaves its 4 characters to
// whoever marks a reply.
const std::vector<std::string_view>& Subjects() {
  // The longest subject at present is "Interrupt handlers" with 18 characters, 22 with "Re: " in
  // front, so a new one may be up to three characters longer than that. As the texts are ASCII,
  // size() gives the number of bytes in the field as well as the number of characters.
  static const std::vector<std::string_view> subjects = {"Hello all",
                                                         "New here",
                                                         "Help with modem",
                                                         "Fast modems",
                                                         "Baud rates",
                                                         "Best QWK reader",
                                                         "Offline readers",
                                                         "Door games",
                                                         "Trade wars",
                                                         "File areas",
                                                         "Upload ratios",
                                                         "Sysop wanted",
                                                         "BBS list",
                                                         "Netmail routing",
                                                         "Echomail rules",
                                                         "Tagline ideas",
                                                         "Memory managers",
                                                         "EMS or XMS",
                                                         "Config.sys",
                                                         "Autoexec.bat",
                                                         "Hard disk crash",
                                                         "Backup software",
                                                         "Tape drives",
                                                         "CD-ROM drives",
                                                         "Sound Blaster",
                                                         "VGA cards",
                                                         "Monitor flicker",
                                                         "Printer drivers",
                                                         "Laser printers",
                                                         "Dot matrix",
                                                         "Turbo Pascal 7",
                                                         "Pointers in C",
                                                         "Linked lists",
                                                         "Sorting routines",
                                                         "Interrupt handlers",
                                                         "TSR programs",
                                                         "Mouse driver",
                                                         "Windows 3.1",
                                                         "OS/2 Warp",
                                                         "Linux install",
                                                         "Compiling kernel",
                                                         "Virus scan",
                                                         "Stoned virus",
                                                         "Shareware fees",
                                                         "Registration",
                                                         "Zip or Arj",
                                                         "Compression",
                                                         "Long distance",
                                                         "Phone bill",
                                                         "Local calls",
                                                         "Weekend plans",
                                                         "Recipes wanted",
                                                         "Chili recipe",
                                                         "Bread machines",
                                                         "Tomato plants",
                                                         "Roses",
                                                         "Lawn care",
                                                         "Fishing trip",
                                                         "Camping gear",
                                                         "Best campsite",
                                                         "Old cars",
                                                         "Oil change",
                                                         "Gas mileage",
                                                         "Motorcycle tires",
                                                         "Star Trek",
                                                         "Babylon 5",
                                                         "X-Files",
                                                         "Favorite movie",
                                                         "Book review",
                                                         "Writing tips",
                                                         "Family tree",
                                                         "Census records",
                                                         "Telescope",
                                                         "Comet watch",
                                                         "Mars mission",
                                                         "Flight sim",
                                                         "Chess openings",
                                                         "World Series",
                                                         "Super Bowl",
                                                         "Playoffs",
                                                         "Stock tips",
                                                         "Mutual funds",
                                                         "Job hunting",
                                                         "Resume help",
                                                         "Tax time",
                                                         "Small claims",
                                                         "Dog training",
                                                         "Cat food",
                                                         "Vet bills",
                                                         "Diet",
                                                         "Running shoes",
                                                         "Bike ride",
                                                         "Camera lenses",
                                                         "Darkroom",
                                                         "Table saw",
                                                         "Soldering",
                                                         "Ham license",
                                                         "Morse code",
                                                         "Antenna",
                                                         "Jokes",
                                                         "Trivia question",
                                                         "Math puzzle",
                                                         "History quiz",
                                                         "Test message",
                                                         "Ignore this",
                                                         "Thanks",
                                                         "Reply",
                                                         "Question"};
  return subjects;
}

// The words are bare: there is no punctuation, and only "I" has a capital. Sentence starts, full
// stops and line breaks have to come from the code that strings the words together.
const std::vector<std::string_view>& Vocabulary() {
  // The list is a sequence and not a set: "there" occurs twice among the 144 entries, so an even
  // pick by index meets it twice as often as any other word. No word is longer than 8 characters,
  // so a word and the blank before it add at most 9 to a line.
  static const std::vector<std::string_view> vocabulary = {
      "the",    "a",        "and",     "of",      "to",       "in",       "it",      "is",
      "that",   "for",      "you",     "was",     "with",     "on",       "as",      "have",
      "but",    "be",       "they",    "at",      "this",     "from",     "I",       "not",
      "or",     "by",       "we",      "an",      "all",      "can",      "there",   "would",
      "about",  "if",       "my",      "what",    "so",       "out",      "up",      "one",
      "just",   "some",     "when",    "like",    "think",    "know",     "get",     "time",
      "board",  "message",  "file",    "system",  "modem",    "program",  "disk",    "memory",
      "card",   "driver",   "version", "problem", "answer",   "reader",   "packet",  "sysop",
      "call",   "night",    "week",    "year",    "people",   "thing",    "way",     "work",
      "use",    "try",      "found",   "new",     "old",      "good",     "better",  "best",
      "really", "much",     "more",    "still",   "again",    "never",    "always",  "maybe",
      "anyway", "though",   "because", "after",   "before",   "since",    "until",   "while",
      "said",   "read",     "wrote",   "posted",  "download", "upload",   "install", "setup",
      "fast",   "slow",     "cheap",   "free",    "big",      "small",    "last",    "first",
      "here",   "there",    "home",    "local",   "long",     "short",    "right",   "wrong",
      "easy",   "hard",     "sure",    "fine",    "nice",     "great",    "bad",     "strange",
      "screen", "keyboard", "printer", "mouse",   "phone",    "line",     "number",  "name",
      "manual", "library",  "source",  "code",    "compiler", "function", "error",   "bug"};
  // Positions matter to a caller that picks by index: inserting, removing or moving a word changes
  // what the same index yields, and with it any output that is meant to be repeatable.
  return vocabulary;
}

// The leading "... ", the usual mark of a tagline in bulletin board mail, is part of each entry,
// so a caller adds the text as it stands and must not put the dots in front again.
const std::vector<std::string_view>& Taglines() {
  // The longest entries have 56 characters, dots included, and so stay on one line of an 80-column
  // screen. No entry contains a line break, so the caller has to end the line.
  static const std::vector<std::string_view> taglines = {
      "... Backup not found: (A)bort (R)etry (P)anic",
      "... A clean desk is a sign of a full wastebasket.",
      "... I'd give my right arm to be ambidextrous.",
      "... Press any key to continue, or any other key to quit.",
      "... Why is the alphabet in that order?",
      "... To err is human; to really foul up needs a computer.",
      "... Modem error: line noise is the only message.",
      "... Tagline? I don't need no stinkin' tagline!",
      "... Oh no, not another learning experience!",
      "... 640K ought to be enough for anybody."};
  return taglines;
}

// Like the other lists this one is not empty, so a caller may take an index modulo size() without
// testing for zero first. That holds only as long as at least one entry remains.
const std::vector<std::string_view>& BoardNames() {
  // The longest name is "Midnight Express" with 16 characters. Most names contain blanks, so code
  // that splits a line at blanks would not get a name back in one piece.
  static const std::vector<std::string_view> boards = {
      "The Byte Barn",   "Night Owl BBS", "Silicon Swamp",   "The Data Dump",
      "Lakeside Online", "The Mail Room", "Carrier Detect",  "Midnight Express",
      "Prairie Node",    "Harbor Lights", "The Modem Shack", "Blue Ridge BBS"};
  return boards;
}

}  // namespace qwk::sample::words
