import type { Catalogue } from '../en';

const captions: NonNullable<Catalogue['captions']> = {
  title: 'लाइव कैप्शन',
  needLanguage: 'इस पते में कैप्शन की भाषा जोड़ें, उदाहरण के लिए:',
  options:
    'वैकल्पिक: lines (1 से {lines}, डिफ़ॉल्ट {defaultLines}), size (पिक्सेल में फ़ॉन्ट आकार, डिफ़ॉल्ट {size}), align (center या start), bg (कैप्शन के पीछे बॉक्स का रंग; डिफ़ॉल्ट रूप से पारदर्शी)।',
  obs: 'OBS में: कैप्शन के पते के साथ एक Browser source जोड़ें, चौड़ाई 1920, ऊँचाई 200।',
};

export default captions;
