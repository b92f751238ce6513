A small bird with a loud modem.
Typed with all ten thumbs.
My other computer is also a 286.
Carrier lost? No, just resting its eyes.
I'd explain it, but the baud rate is too low.
This tagline left blank by accident.
Reality is a beta release with no changelog.
Error 404: clever tagline not found.
Coffee: the other serial protocol.
Please stand by; my brain is buffering.
Keep calm and hit Enter twice.
Sent at 2400 baud, read at the speed of light.
I used to be indecisive. Now I'm not so sure.
If it ain't broke, add more features.
Ctrl-Alt-Del: the universal apology.
Backups are for people who plan to make mistakes.
Nothing is foolproof to a talented fool.
The floppy is mightier than the sword.
This message will self-destruct in 60 characters.
Where there's a will, there's a modem init string.
ATDT: Attention, Dialling Thoughts.
A wren in the hand beats two on hold.
Running on caffeine and parity bits.
Warning: may contain traces of sarcasm.
Life is short; sysops are shorter tempered.
Loading witty remark... 99% ... please wait.
Two wrongs don't make a right, but three lefts do.
Procrastinators unite! Tomorrow.
Any sufficiently old code is indistinguishable from magic.
Why yes, I did read the manual. Once.
Real programmers count from zero.
Hang up? Never. DTR stays high.
There are 10 kinds of people: those who get binary...
I'm not lazy, I'm in power-saving mode.
Quoting myself saves time.
The early bird gets the busy signal.
The last tagline. Or is it?
