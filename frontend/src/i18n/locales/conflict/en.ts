// English texts of the "conflict" section (the dialog when a scheduled session is due while another is live); reference for the other languages.
const conflict = {
  title: "A scheduled session is ready",
  body: "“{due}” is scheduled to start now, but “{live}” is still live. Joining will end your current session.",
  ending: "Ending current session…",
  join: "Join",
  joined: "Joined “{title}”",
};

export default conflict;
