import { boot } from './root/boot.jsx';
import './styles.css';

boot();
