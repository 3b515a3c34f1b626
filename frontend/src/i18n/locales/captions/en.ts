// English texts of the "captions" section: the caption page for OBS browser sources.
const captions = {
  title: 'Live captions',
  needLanguage: 'Add the language of the captions to this address, for example:',
  options:
    'Optional: lines (1 to {lines}, default {defaultLines}), size (font size in pixels, default {size}), align (center or start), bg (a colour for a box behind the captions; transparent by default).',
  obs: 'In OBS: add a Browser source with the caption address, width 1920, height 200.',
};

export default captions;
