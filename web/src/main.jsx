import './styles.css';

import { boot } from './root/boot.jsx';

boot();
