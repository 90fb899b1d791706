// Web fonts, bundled so that the page never loads anything from outside.
// Body text: Barlow. Titles and buttons of weight: Barlow Condensed.
// Numbers, codes and times: IBM Plex Mono, in the subsets latin, latin-ext,
// vietnamese, cyrillic and cyrillic-ext (fonts-mono.css; the package's
// symbol subset is left out).
import '@fontsource/barlow/400.css';
import '@fontsource/barlow/500.css';
import '@fontsource/barlow/600.css';
import '@fontsource/barlow-condensed/500.css';
import '@fontsource/barlow-condensed/600.css';
import '@fontsource/barlow-condensed/700.css';
import './fonts-mono.css';
