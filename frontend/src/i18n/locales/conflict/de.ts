// The "conflict" section in German.
const conflict = {
  title: "Eine geplante Sitzung ist bereit",
  body: "„{due}“ soll jetzt beginnen, aber „{live}“ ist noch live. Wenn Sie beitreten, wird Ihre aktuelle Sitzung beendet.",
  ending: "Aktuelle Sitzung wird beendet…",
  join: "Beitreten",
  joined: "„{title}“ beigetreten",
};

export default conflict;
