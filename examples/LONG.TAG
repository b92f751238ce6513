01 Memo: scroll on, brave reader.
02 Aside: the pager keeps its place.
03 Footnote: twenty at a time, no rush.
04 Remark: page down to see what comes next.
05 Thought: halfway there, or nearly.
06 Musing: Home takes you back to the start.
07 P.S.: End jumps to the last page.
08 Note: up and down, one line a key.
09 Memo: pick a number, any number.
10 Aside: R is for roulette.
11 Footnote: Esc is the polite way out.
12 Remark: long lists build character.
13 Thought: this line is only here for company.
14 Musing: numbers never lie, taglines often do.
15 P.S.: still scrolling? admirable.
16 Note: a tag file is a cupboard of one-liners.
17 Memo: nearly ninety-nine problems.
18 Aside: the middle of the list is cosy.
19 Footnote: somebody has to be line number this.
20 Remark: two digits are all you need.
21 Thought: the wren sends its regards.
22 Musing: fresh from the bottom of the barrel.
23 P.S.: every page needs a bottom line.
24 Note: scroll on, brave reader.
25 Memo: the pager keeps its place.
26 Aside: twenty at a time, no rush.
27 Footnote: page down to see what comes next.
28 Remark: halfway there, or nearly.
29 Thought: Home takes you back to the start.
30 Musing: End jumps to the last page.
31 P.S.: up and down, one line a key.
32 Note: pick a number, any number.
33 Memo: R is for roulette.
34 Aside: Esc is the polite way out.
35 Footnote: long lists build character.
36 Remark: this line is only here for company.
37 Thought: numbers never lie, taglines often do.
38 Musing: still scrolling? admirable.
39 P.S.: a tag file is a cupboard of one-liners.
40 Note: nearly ninety-nine problems.
41 Memo: the middle of the list is cosy.
42 Aside: somebody has to be line number this.
43 Footnote: two digits are all you need.
44 Remark: the wren sends its regards.
45 Thought: fresh from the bottom of the barrel.
46 Musing: every page needs a bottom line.
47 P.S.: scroll on, brave reader.
48 Note: the pager keeps its place.
49 Memo: twenty at a time, no rush.
50 Aside: page down to see what comes next.
51 Footnote: halfway there, or nearly.
52 Remark: Home takes you back to the start.
53 Thought: End jumps to the last page.
54 Musing: up and down, one line a key.
55 P.S.: pick a number, any number.
56 Note: R is for roulette.
57 Memo: Esc is the polite way out.
58 Aside: long lists build character.
59 Footnote: this line is only here for company.
60 Remark: numbers never lie, taglines often do.
61 Thought: still scrolling? admirable.
62 Musing: a tag file is a cupboard of one-liners.
63 P.S.: nearly ninety-nine problems.
64 Note: the middle of the list is cosy.
65 Memo: somebody has to be line number this.
66 Aside: two digits are all you need.
67 Footnote: the wren sends its regards.
68 Remark: fresh from the bottom of the barrel.
69 Thought: every page needs a bottom line.
70 Musing: scroll on, brave reader.
71 P.S.: the pager keeps its place.
72 Note: twenty at a time, no rush.
73 Memo: page down to see what comes next.
74 Aside: halfway there, or nearly.
75 Footnote: Home takes you back to the start.
76 Remark: End jumps to the last page.
77 Thought: up and down, one line a key.
78 Musing: pick a number, any number.
79 P.S.: R is for roulette.
80 Note: Esc is the polite way out.
81 Memo: long lists build character.
82 Aside: this line is only here for company.
83 Footnote: numbers never lie, taglines often do.
84 Remark: still scrolling? admirable.
85 Thought: a tag file is a cupboard of one-liners.
86 Musing: nearly ninety-nine problems.
87 P.S.: the middle of the list is cosy.
88 Note: somebody has to be line number this.
89 Memo: two digits are all you need.
90 Aside: the wren sends its regards.
91 Footnote: fresh from the bottom of the barrel.
92 Remark: every page needs a bottom line.
93 Thought: scroll on, brave reader.
94 Musing: the pager keeps its place.
95 P.S.: twenty at a time, no rush.
96 Note: page down to see what comes next.
97 Memo: halfway there, or nearly.
98 Aside: Home takes you back to the start.
99 Last of the lot: the list ends here, honest.
