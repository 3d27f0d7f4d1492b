import { render } from 'preact';
import './styles/fonts.css';
import './styles/themes.css';
import './styles/base.css';
import './styles/controls.css';
import './styles/shell.css';
import './styles/screens.css';
import './styles/update.css';
import './styles/firmware.css';
import { App } from './App';
import { pageAppearance } from './theme/appearance';
import { prefetchTrackerModel } from './view3d/trackerModel';

// The theme is applied before the first render, so the page never flashes the default colours.
pageAppearance();
// The tracker model is fetched with the page; the 3-D code that reads it loads on first use.
prefetchTrackerModel();
render(<App />, document.getElementById('root')!);
