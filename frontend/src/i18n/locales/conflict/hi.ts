// The "conflict" section in Hindi.
const conflict = {
  title: "एक निर्धारित सत्र तैयार है",
  body: "“{due}” अभी शुरू होने वाला है, लेकिन “{live}” अभी भी लाइव है। जुड़ने से आपका वर्तमान सत्र समाप्त हो जाएगा।",
  ending: "वर्तमान सत्र समाप्त हो रहा है…",
  join: "जुड़ें",
  joined: "“{title}” से जुड़ गए",
};

export default conflict;
