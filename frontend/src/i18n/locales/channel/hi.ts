// The "channel" section in Hindi.
const channel = {
  noLanguages: "कोई भाषा उपलब्ध नहीं",
  subtitle: "लाइव प्लेटफ़ॉर्म पर आपके चैनल पेज पर दर्शक यही देखते हैं।",
  noBanner: "अभी कोई बैनर नहीं",
  changeBanner: "बैनर बदलें",
  changePhoto: "फ़ोटो बदलें",
  name: "चैनल का नाम",
  namePlaceholder: "जैसे Winlos",
  bio: "परिचय",
  bioPlaceholder: "दर्शकों को बताएँ कि आपका चैनल किस बारे में है",
  defaultLanguages: "डिफ़ॉल्ट भाषाएँ",
  defaultLanguagesHint: "नए दर्शकों को पहले दिखाई जाती हैं",
  handle: "हैंडल",
  saved: "सहेजा गया",
  save: "चैनल सहेजें",
  preview: "पूर्वावलोकन",
  namePreview: "आपके चैनल का नाम",
  stats: "0 फ़ॉलोअर · 0 वीडियो",
};

export default channel;
