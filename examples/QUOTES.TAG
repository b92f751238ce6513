Do or do not; there is no "maybe later".
Tea solves most problems. Biscuits solve the rest.
A journey of a thousand miles starts with a wrong turn.
The cat is not on the keyboard. The cat is the keyboard.
Fortune favours the well-backed-up.
Silence is golden; static is merely brass.
Every garden has a weed that thinks it is a rose.
Measure twice, solder once.
Think outside the box, then tidy it away.
An apple a day keeps the dentist employed.
The pen is mightier; the eraser is more forgiving.
Practice makes permanent, not always perfect.
Patience is a virtue. Waiting for downloads is a trial.
Caf‚ society meets at midnight on line two.
Small steps still leave footprints.
The quiet ones write the longest messages.
A rolling stone gathers no backlog.
Nobody reads taglines. Except you, just now.
Wisdom comes with age; sometimes age comes alone.
Home is where the modem is.
